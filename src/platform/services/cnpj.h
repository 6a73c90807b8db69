// The operations of the CNPJ class of tamblix.sdk.brutils.cnpj, for native
// callers: each gives what CNPJ(value).<operation>(<flags>) gives.  They run
// Python code (the flags' truth, a value's text).
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::services {

bool cnpj_is_valid(nanobind::handle value, nanobind::handle check_dv);
nanobind::object cnpj_sanitize(nanobind::handle value, nanobind::handle zfill);
nanobind::object cnpj_normalize(nanobind::handle value, nanobind::handle zfill,
                                nanobind::handle errors);
nanobind::object cnpj_format(nanobind::handle value, nanobind::handle errors);

} // namespace tamblix::services

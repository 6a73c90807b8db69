// The argument-count check that precedes every call of an element-wise
// function: counts only, with two fixed TypeError texts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "framework/descriptor.h"

namespace tamblix::framework {

struct DeclaredCounts {
  std::size_t required = 0; // parameters that are neither variadic nor defaulted
  std::size_t optional = 0; // parameters with a default
  bool has_args = false, has_kwargs = false;
};

DeclaredCounts count_parameters(const std::vector<Param> &params,
                                const std::vector<nb::object> &defaults);

// Raises TypeError when `positional` + `keywords` arguments do not fit.
void check_argument_count(const std::string &func_name, const DeclaredCounts &declared,
                          std::size_t positional, std::size_t keywords);

// The check for any callable: a native formula function answers from its
// descriptor; anything else through inspect.signature and __code__.co_name,
// read afresh at every call.
void check_arguments_of(nb::handle func, std::size_t positional, std::size_t keywords);

} // namespace tamblix::framework

// Native paths of the position and prefix searches over texts and text arrays.
// Each gives exactly what NumPy's char.find, char.rfind, char.startswith or
// char.endswith give through the framework's text coercion (or what the host
// text type's index and rindex give), or an empty object to decline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nanobind/nanobind.h>

#include "functions/string/fixed_width_text.h"

namespace tamblix::functions::string {

// A search range as the host text type takes it: `end` absent means no bound.
struct Range {
  std::int64_t start = 0;
  std::optional<std::int64_t> end;
};

// The range of host integers `start` and `end` (none for no end; none as start
// only when `none_start` allows it, meaning 0), or nothing to decline any
// other value.
std::optional<Range> range_of(nb::handle start, nb::handle end, bool none_start);

// The position of `target` in `text` by the host text type's find (or rfind
// when `last`) rule within `range`, or -1.
std::int64_t position(Text text, const std::u32string &target, const Range &range, bool last);

// char.find or char.rfind of a text, a text array or an object array of texts
// and none with one target text (an int64 scalar or array, or an object array
// with none), or declined.
nb::object numpy_find(nb::handle source, nb::handle target, nb::handle start, nb::handle end,
                      bool last);

// char.startswith or char.endswith (when `ends`) of a text, a text array or an
// object array of texts and none with one search text (a NumPy boolean, a
// boolean array, or an object array with none), or declined.
nb::object numpy_affix(nb::handle source, nb::handle search, bool ends);

} // namespace tamblix::functions::string

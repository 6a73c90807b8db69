// str_slice and the deprecated substring: texts cut by start, end and step.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/code_points.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/families.h"
#include "functions/string/fixed_width_text.h"
#include "functions/string/string_support.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The host's slice of the text; bounds that do not convert are left out.
nb::object str_slice_body(Arguments args) {
  // A none source comes back as none, before any bound is converted.
  nb::object text = text_or(args[0], Py_None);
  if (text.is_none()) return text;
  nb::object start = framework::cast_int(args[1], Py_None);
  nb::object end = framework::cast_int(args[2], Py_None);
  nb::object step = framework::cast_int(args[3], Py_None);
  // PySlice_New takes none for any bound, so a bound left as none keeps the host's slice default.
  nb::object slice = checked(PySlice_New(start.ptr(), end.ptr(), step.ptr()));
  PyObject *sliced = PyObject_GetItem(text.ptr(), slice.ptr());
  // A failed slice, such as one with a zero step, is reported through the text error helper with
  // the text it was cut from.
  if (!sliced) throw_text_error(text.ptr());
  return nb::steal(sliced);
}

// The exact check refuses bool and int subclasses, so those bounds go the element-wise way.
bool host_integer_or_none(nb::handle value) {
  return value.is_none() || PyLong_CheckExact(value.ptr());
}

// The slices of a text array, with bounds that are host integers or none
// (which the integer cast leaves as they are) and a step that is not zero;
// declines anything else.
nb::object slice_texts(nb::handle array, Arguments args) {
  TextColumn column(array);
  if (!column.valid()) return nb::object();
  for (std::size_t k = 1; k <= 3; ++k)
    if (!host_integer_or_none(args[k])) return nb::object();
  nb::object slice = checked(PySlice_New(args[1].ptr(), args[2].ptr(), args[3].ptr()));
  Py_ssize_t first, stop, step;
  int overflow = 0;
  // PyLong_AsLongAndOverflow returns 0 without overflow only for a zero step, so this declines
  // exactly that case.
  if (!args[3].is_none() && PyLong_AsLongAndOverflow(args[3].ptr(), &overflow) == 0 && !overflow)
    return nb::object(); // the element loop raises the host's error
  // Unpack turns a none step into 1 and clamps bounds beyond the Py_ssize_t range; each text's own
  // clamping follows.
  if (PySlice_Unpack(slice.ptr(), &first, &stop, &step) < 0) throw nb::python_error();
  const npy_intp n = column.size();
  struct Cut {
    Py_ssize_t start, length;
  };
  std::vector<Cut> cuts(static_cast<std::size_t>(n));
  std::int64_t width = 0;
  for (npy_intp i = 0; i < n; ++i) {
    Py_ssize_t start = first, end = stop;
    // Each text's own length clamps the bounds. For a six-character text and slice(1, None, 2),
    // start is 1, end is 6 and length is 3, picking positions 1, 3 and 5.
    const Py_ssize_t length = PySlice_AdjustIndices(static_cast<Py_ssize_t>(column[i].size()),
                                                    &start, &end, step);
    cuts[i] = {start, length};
    width = std::max<std::int64_t>(width, length);
  }
  nb::object out = new_text_array(n, width);
  // The row stride of the result in code points is taken as at least one when every cut is empty.
  const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(width, 1));
  auto *bytes = reinterpret_cast<char32_t *>(PyArray_BYTES(reinterpret_cast<PyArrayObject *>(out.ptr())));
  for (npy_intp i = 0; i < n; ++i) {
    const char32_t *text = column.raw(i);
    char32_t *piece = bytes + i * kept;
    if (step == 1) {
      std::copy(text + cuts[i].start, text + cuts[i].start + cuts[i].length, piece);
      continue;
    }
    // Any other step walks from the adjusted start by the step, downwards when it is negative. For
    // example, slice(None, None, -1) over three characters starts at 2 and takes 3.
    for (Py_ssize_t k = 0, at = cuts[i].start; k < cuts[i].length; ++k, at += step)
      piece[k] = text[at];
  }
  return out;
}

nb::object substring_body(Arguments args) {
  log_deprecated("Expression Engine 'substring' is deprecated. Use 'str_slice' function instead.");
  // Only three arguments are forwarded, so the step takes str_slice's default.
  return call_member("func_str_slice", {args[0], args[1], args[2]});
}

const framework::FunctionDescriptor SLICING_FUNCTIONS[] = {
    {"str_slice",
     {{"source_string"},
      {"start_index", Default::none()},
      {"end_index", Default::none()},
      {"step", Default::none()}},
     Apply::elementwise,
     str_slice_body,
     "Slices the given string or array-like object using the specified start, end, and step "
     "indices.",
     slice_texts},
    {"substring",
     {{"source_string"}, {"start_index"}, {"end_index"}},
     Apply::elementwise,
     substring_body,
     "Returns a substring of the `source_string` from `start_index` to `end_index`."},
};

TAMBLIX_FORMULA_FAMILY(string, SLICING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string

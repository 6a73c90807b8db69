/*
 * Makes NumPy 'U' text arrays: one filled with NULs at a given width, and a one-dimensional text
 * array narrowed to its longest text as NumPy reads it. as_wide_as_read depends on the zeroed
 * padding from zeroed_text_array, so it copies only the code points of each text.
 */
#include "common/text_arrays.h"

#include <algorithm>
#include <cstring>

#include "common/interrupts.h"
#include "common/python_calls.h"
#include "common/trailing_nuls.h"

namespace tamblix {

nb::object zeroed_text_array(int ndim, const npy_intp *dims, std::size_t width) {
  PyArray_Descr *descr = PyArray_DescrNewFromType(NPY_UNICODE);
  if (!descr) throw nb::python_error();
  // The width is counted in code points, but NumPy's element size is in bytes, four per code
  // point: a width of 6 gives 24.
  PyDataType_SET_ELSIZE(descr, static_cast<npy_intp>(width * sizeof(Py_UCS4)));
  return checked(PyArray_Zeros(ndim, const_cast<npy_intp *>(dims), descr, 0));
}

nb::object as_wide_as_read(nb::object texts) {
  auto *array = reinterpret_cast<PyArrayObject *>(texts.ptr());
  const std::size_t width = static_cast<std::size_t>(PyArray_ITEMSIZE(array)) / sizeof(Py_UCS4);
  const npy_intp count = PyArray_DIM(array, 0);
  const auto text = [&](npy_intp i) {
    return static_cast<const Py_UCS4 *>(PyArray_GETPTR1(array, i));
  };
  if (width == 0) return texts;
  // Usually some text fills the width (its last code point is not NUL).
  constexpr npy_intp PIECE = 64;
  for (npy_intp first = 0; first < count; first += PIECE) {
    poll_interrupts(PIECE / READS_PER_UNIT);
    for (npy_intp i = first; i < std::min(count, first + PIECE); ++i)
      if (text(i)[width - 1] != 0) return texts;
  }
  // Starting at 1 gives an array of only empty texts a width of 1, as NumPy does. For example, a
  // width of 10 with a longest text of 6 makes a copy 6 wide.
  std::size_t longest = 1;
  polled_steps(count, READS_PER_UNIT, [&](npy_intp i) {
    longest = std::max(longest, length_without_nuls(text(i), width));
  });
  if (longest >= width) return texts;
  nb::object narrow = zeroed_text_array(1, &count, longest);
  auto *out =
      static_cast<Py_UCS4 *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(narrow.ptr())));
  polled_steps(count, READS_PER_UNIT, [&](npy_intp i) {
    // Only the code points before the trailing NULs are copied; the rest of each row stays NUL
    // from zeroed_text_array.
    std::memcpy(out + i * longest, text(i),
                length_without_nuls(text(i), width) * sizeof(Py_UCS4));
  });
  return narrow;
}

} // namespace tamblix

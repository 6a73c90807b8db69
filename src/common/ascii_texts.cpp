#include "common/ascii_texts.h"

#include <cstddef>

#include "common/array_layout.h"
#include "common/fresh_memory.h"
#include "common/interrupts.h"
#include "common/numpy.h"
#include "common/sliced_pass.h"
#include "common/text_arrays.h"

namespace tamblix {
namespace {

// Copies `width` bytes to as many code points; false when one is not ASCII.
__attribute__((target_clones("avx2", "default"),
               optimize("tree-vectorize", "vect-cost-model=dynamic"))) bool
widened_ascii(const unsigned char *in, Py_UCS4 *out, std::size_t width) {
  unsigned char bits = 0;
  for (std::size_t j = 0; j < width; ++j) {
    out[j] = in[j];
    bits |= in[j];
  }
  return bits < 0x80;
}

// Raises the host's error for an item that is not ASCII, as its bytes object
// (the item without its trailing NULs) gives it when decoded as ASCII.
[[noreturn]] void raise_not_ascii(const char *item, std::size_t width) {
  while (width > 0 && item[width - 1] == 0)
    --width;
  const nb::object decoded =
      nb::steal(PyUnicode_DecodeASCII(item, static_cast<Py_ssize_t>(width), "strict"));
  throw nb::python_error();
}

} // namespace

nb::object ascii_texts(nb::handle bytes) {
  if (!PyArray_Check(bytes.ptr())) return nb::object();
  auto *source = reinterpret_cast<PyArrayObject *>(bytes.ptr());
  if (PyArray_NDIM(source) != 1 || PyArray_TYPE(source) != NPY_STRING) return nb::object();
  const ArrayLayout layout(source);
  const auto width = static_cast<std::size_t>(PyDataType_ELSIZE(layout.descr()));
  if (width == 0) return nb::object();
  npy_intp n = layout.extent(0);
  nb::object texts = zeroed_text_array(1, &n, width);
  auto *out = static_cast<Py_UCS4 *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(texts.ptr())));
  // An item may be megabytes wide: a slice of one writes it whole.
  fault_in(out, static_cast<std::size_t>(n) * width * sizeof(Py_UCS4));
  const bool passed = passed_in_slices(
      source, layout, slice_of_units(static_cast<std::int64_t>(width) / BYTES_PER_UNIT),
      [&](npy_intp start, npy_intp stop) {
        for (npy_intp i = start; i < stop; ++i) {
          const char *item = layout.data() + i * layout.stride(0);
          if (!widened_ascii(reinterpret_cast<const unsigned char *>(item), out + i * width, width))
            raise_not_ascii(item, width);
        }
        return true;
      });
  return passed ? texts : nb::object();
}

} // namespace tamblix

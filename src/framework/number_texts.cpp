#include "framework/number_texts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/array_layout.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/text_arrays.h"

namespace tamblix::framework {
namespace {

// The longest text of a 64-bit number ("-9223372036854775808",
// "-2.2250738585072014e-308") fits in this many characters.
constexpr std::size_t LONGEST = 32;

struct Written {
  char text[LONGEST];
  std::size_t size;
};

// The host's repr of a float64, from the shortest digits that read back as
// the same number: positional from 1e-4 up to below 1e16 (integral values
// keep ".0"), otherwise with a signed exponent of at least two digits.
Written float_text(double x) {
  Written out{};
  char *p = out.text;
  if (std::isnan(x)) {
    std::memcpy(p, "nan", 3);
    out.size = 3;
    return out;
  }
  if (std::signbit(x)) *p++ = '-';
  if (std::isinf(x)) {
    std::memcpy(p, "inf", 3);
    out.size = static_cast<std::size_t>(p + 3 - out.text);
    return out;
  }
  // "d.ddde+XX": the shortest digits and the decimal exponent.
  char scientific[LONGEST];
  const auto end =
      std::to_chars(scientific, scientific + LONGEST, std::fabs(x), std::chars_format::scientific)
          .ptr;
  char *e_mark = std::find(scientific, end, 'e');
  char digits[LONGEST];
  digits[0] = scientific[0];
  char *digits_end =
      e_mark - scientific > 1 ? std::copy(scientific + 2, e_mark, digits + 1) : digits + 1;
  int exponent = 0;
  std::from_chars(e_mark + (e_mark[1] == '+' ? 2 : 1), end, exponent);
  const int count = static_cast<int>(digits_end - digits);
  if (exponent >= -4 && exponent < 16) {
    if (exponent < 0) {
      *p++ = '0';
      *p++ = '.';
      p = std::fill_n(p, -exponent - 1, '0');
      p = std::copy(digits, digits_end, p);
    } else if (exponent >= count - 1) {
      p = std::copy(digits, digits_end, p);
      p = std::fill_n(p, exponent - (count - 1), '0');
      *p++ = '.';
      *p++ = '0';
    } else {
      p = std::copy(digits, digits + exponent + 1, p);
      *p++ = '.';
      p = std::copy(digits + exponent + 1, digits_end, p);
    }
  } else {
    *p++ = digits[0];
    if (count > 1) {
      *p++ = '.';
      p = std::copy(digits + 1, digits_end, p);
    }
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) *p++ = '0';
    p = std::to_chars(p, out.text + LONGEST, magnitude).ptr;
  }
  out.size = static_cast<std::size_t>(p - out.text);
  return out;
}

template <class Integer> Written integer_text(Integer n) {
  Written out{};
  out.size = static_cast<std::size_t>(std::to_chars(out.text, out.text + LONGEST, n).ptr - out.text);
  return out;
}

Written bool_text(npy_bool b) {
  Written out{};
  out.size = b ? 4 : 5;
  std::memcpy(out.text, b ? "True" : "False", out.size);
  return out;
}

// A C-contiguous, aligned, native array of numbers as read at one moment.
// It may be the caller's own array, which another thread may reshape or retype
// at any call from then on (NumPy's formatting of a float32, an allocation):
// its memory stays where it is, and every text and every result is made from
// this reading.
struct Numbers {
  explicit Numbers(PyArrayObject *array) : layout(array), size(PyArray_SIZE(array)) {}
  ArrayLayout layout;
  npy_intp size;
};

// NumPy's own str of each element of a float32 or float16 array (its
// formatting of the shortest text in that type).
std::vector<nb::object> numpy_texts(const Numbers &numbers) {
  const char *data = numbers.layout.data();
  const npy_intp step = PyDataType_ELSIZE(numbers.layout.descr());
  std::vector<nb::object> texts(static_cast<std::size_t>(numbers.size));
  for (npy_intp i = 0; i < numbers.size; ++i) {
    nb::object scalar = checked(PyArray_Scalar(const_cast<char *>(data + i * step),
                                               numbers.layout.descr(), nullptr));
    texts[static_cast<std::size_t>(i)] = checked(PyObject_Str(scalar.ptr()));
  }
  return texts;
}

nb::object new_text_array_like(const Numbers &shape_of, std::size_t width) {
  check_value_size(size_product(shape_of.size, static_cast<ValueSize>(width)));
  return zeroed_text_array(shape_of.layout.dims(), shape_of.layout.extents(), width);
}

// The text array of every element.  The texts are kept back to back until the
// widest is known; the result is refused as soon as the texts so far show it
// would pass the ceiling, so what is kept stays below the ceiling's size in
// bytes.
template <class Element, class Format>
nb::object formatted(const Numbers &numbers, const Format &format) {
  const auto *data = reinterpret_cast<const Element *>(numbers.layout.data());
  const npy_intp size = numbers.size;
  std::string kept;
  std::vector<std::uint8_t> lengths(static_cast<std::size_t>(size));
  std::size_t width = 1;
  for (npy_intp i = 0; i < size; ++i) {
    const Written text = format(data[i]);
    if (text.size > width) {
      width = text.size;
      check_value_size(size_product(size, static_cast<ValueSize>(width)));
    }
    kept.append(text.text, text.size);
    lengths[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(text.size);
  }
  nb::object out = new_text_array_like(numbers, width);
  auto *code_points = static_cast<Py_UCS4 *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  const char *next = kept.data();
  for (std::uint8_t length : lengths) {
    std::copy(next, next + length, code_points);
    next += length;
    code_points += width;
  }
  return out;
}

nb::object text_array_of(const Numbers &shape_of, const std::vector<nb::object> &texts) {
  std::size_t width = 1;
  for (const nb::object &text : texts)
    width = std::max(width, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text.ptr())));
  nb::object out = new_text_array_like(shape_of, width);
  auto *code_points = static_cast<Py_UCS4 *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  for (const nb::object &text : texts) {
    const Py_ssize_t size = PyUnicode_GET_LENGTH(text.ptr());
    if (size > 0 && !PyUnicode_AsUCS4(text.ptr(), code_points, size, 0)) throw nb::python_error();
    code_points += width;
  }
  return out;
}

bool is_number_type(int type) {
  return type == NPY_BOOL || PyTypeNum_ISINTEGER(type) || type == NPY_HALF ||
         type == NPY_FLOAT || type == NPY_DOUBLE;
}

bool is_number_array(PyArrayObject *array) {
  return PyArray_NDIM(array) > 0 && PyArray_SIZE(array) > 0 && is_number_type(PyArray_TYPE(array));
}

} // namespace

nb::object number_texts(nb::handle value) {
  if (!PyArray_CheckExact(value.ptr())) return nb::object();
  auto *given = reinterpret_cast<PyArrayObject *>(value.ptr());
  if (!is_number_array(given)) return nb::object();
  const int type = PyArray_TYPE(given);
  // Read in C order, native byte order: a copy only when the array is not so.
  PyArray_Descr *descr = PyArray_DescrNewByteorder(PyArray_DESCR(given), NPY_NATIVE);
  if (!descr) throw nb::python_error();
  nb::object readable =
      checked(PyArray_FromArray(given, descr, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
  auto *array = reinterpret_cast<PyArrayObject *>(readable.ptr());
  // Another thread may have changed the array as it was handed back (it may
  // be the array given): then the general way takes it as it is.
  if (PyArray_TYPE(array) != type || !is_number_array(array) || !PyArray_ISCARRAY_RO(array) ||
      !PyArray_ISNOTSWAPPED(array))
    return nb::object();
  const Numbers numbers(array);
  switch (type) {
  case NPY_BOOL:
    return formatted<npy_bool>(numbers, bool_text);
  case NPY_DOUBLE:
    return formatted<double>(numbers, float_text);
  case NPY_HALF:
  case NPY_FLOAT:
    // Each text is kept as it is made: refused first when even the shortest
    // texts ("0.0") would pass the ceiling.
    check_value_size(size_product(numbers.size, 3));
    return text_array_of(numbers, numpy_texts(numbers));
  default:
    break;
  }
  switch (PyDataType_ELSIZE(numbers.layout.descr()) * (PyTypeNum_ISUNSIGNED(type) ? -1 : 1)) {
  case 1:
    return formatted<std::int8_t>(numbers, integer_text<std::int8_t>);
  case 2:
    return formatted<std::int16_t>(numbers, integer_text<std::int16_t>);
  case 4:
    return formatted<std::int32_t>(numbers, integer_text<std::int32_t>);
  case 8:
    return formatted<std::int64_t>(numbers, integer_text<std::int64_t>);
  case -1:
    return formatted<std::uint8_t>(numbers, integer_text<std::uint8_t>);
  case -2:
    return formatted<std::uint16_t>(numbers, integer_text<std::uint16_t>);
  case -4:
    return formatted<std::uint32_t>(numbers, integer_text<std::uint32_t>);
  default:
    return formatted<std::uint64_t>(numbers, integer_text<std::uint64_t>);
  }
}

} // namespace tamblix::framework

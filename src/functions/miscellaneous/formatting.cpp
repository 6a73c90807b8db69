// to_format, global and first_day: a value's display text under a format code,
// and two functions that hand their value back.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/array_layout.h"
#include "common/held_array.h"
#include "common/host_items.h"
#include "common/interrupts.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/sliced_pass.h"
#include "common/text_arrays.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "functions/miscellaneous/misc_support.h"
#include "platform/services/formater.h"

namespace tamblix::functions::miscellaneous {
namespace {

using framework::Apply;
using framework::Arguments;

nb::object format_property_bound() {
  return misc_global("format_property");
}

bool is_native_format_property(nb::handle bound) {
  return is_native(bound, "formater", "format_property");
}

nb::object text_object(const std::string &text) {
  return nb::str(text.c_str(), text.size());
}

nb::object to_format_body(Arguments args) {
  if (args[0].is_none()) return nb::none();
  nb::object format_property = format_property_bound();
  if (is_native_format_property(format_property))
    return text_object(services::display_text(args[0], services::read_format_code(args[1])));
  nb::object formatted = checked(
      PyObject_CallFunctionObjArgs(format_property.ptr(), args[0].ptr(), args[1].ptr(), nullptr));
  return formatted["value"];
}

// Entries formatted without a Python call each: floats of a float array,
// and in an object array none and the host's and NumPy's own numbers.
bool formats_plainly(PyObject *entry) {
  PyTypeObject *type = Py_TYPE(entry);
  return entry == Py_None || type == &PyFloat_Type || type == &PyLong_Type ||
         type == &PyBool_Type ||
         (PyArray_CheckAnyScalarExact(entry) &&
          (PyArray_IsScalar(entry, Number) || PyArray_IsScalar(entry, Bool)));
}

// Display texts of many values, one after another in one buffer (all ASCII).
class Texts {
public:
  explicit Texts(std::size_t count) { ends_.reserve(count); }

  std::string &buffer() { return all_; }
  void end_text() { ends_.push_back(all_.size()); }
  void end_none() { ends_.push_back(NONE); }

  // What np.array makes of them: texts alone a text array as wide as the
  // longest (at least one character), texts with none an object array.
  nb::object array() const {
    std::size_t width = 1, start = 0;
    for (std::size_t end : ends_) {
      if (end == NONE) return objects();
      width = std::max(width, end - start);
      start = end;
    }
    const npy_intp n = static_cast<npy_intp>(ends_.size());
    check_value_size(size_product(n, static_cast<std::int64_t>(width)));
    nb::object result = zeroed_text_array(1, &n, width);
    auto *out =
        static_cast<Py_UCS4 *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(result.ptr())));
    start = 0;
    for (std::size_t i = 0; i < ends_.size(); start = ends_[i++])
      std::copy(all_.begin() + start, all_.begin() + ends_[i], out + i * width);
    return result;
  }

private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  nb::object objects() const {
    std::vector<nb::object> results;
    results.reserve(ends_.size());
    std::size_t start = 0;
    for (std::size_t end : ends_) {
      if (end == NONE) {
        results.push_back(nb::none());
        continue;
      }
      results.push_back(nb::str(all_.data() + start, end - start));
      start = end;
    }
    return framework::array_from_results(results);
  }

  std::string all_;
  std::vector<std::size_t> ends_;
};

// The units of work (common/interrupts.h) in formatting one number.
constexpr std::int64_t NUMBER_UNITS = 4;

// Float64 entries in the machine's byte order, formatted from the array's
// layout read once, a slice at a time with a poll between slices; nothing when
// a poll let other code change the array.
std::optional<Texts> formatted_doubles(PyArrayObject *arr, const services::FormatCode &code) {
  const ArrayLayout read(arr);
  Texts texts(static_cast<std::size_t>(read.extent(0)));
  const bool formatted = passed_in_slices(
      arr, read, slice_of_units(NUMBER_UNITS), [&](npy_intp start, npy_intp stop) {
        for (npy_intp i = start; i < stop; ++i) {
          double value;
          std::memcpy(&value, read.data() + i * read.stride(0), sizeof value);
          services::append_display_number(texts.buffer(), value, code);
          texts.end_text();
        }
        return true;
      });
  if (!formatted) return std::nullopt;
  return texts;
}

bool formats_as_numbers(int type) {
  return type == NPY_OBJECT || PyTypeNum_ISNUMBER(type) || PyTypeNum_ISBOOL(type);
}

// One-dimensional arrays of numbers, or of plain numbers and none, with the
// sibling's own format_property and a code it reads; anything else declines.
// The look-ups, the code's reading, making an item and the polls may let other
// code reshape or retype the host's array: float64 entries are read from a
// layout read after the look-ups, any others (and float64 entries of an array
// changed while they were read) through a view of the array's own
// (held_array.h; the plain entries run no code).
nb::object to_format_shortcut(nb::handle array, Arguments args) {
  auto *given = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (PyArray_NDIM(given) != 1 || !formats_as_numbers(PyArray_TYPE(given)) ||
      !is_native_format_property(format_property_bound()))
    return nb::object();
  std::optional<services::FormatCode> code;
  try {
    code = services::read_format_code(args[1]);
  } catch (nb::python_error &) {
    return nb::object(); // the element loop raises it, unless every entry is none
  }
  if (PyArray_NDIM(given) == 1 && PyArray_TYPE(given) == NPY_DOUBLE &&
      PyArray_ISNOTSWAPPED(given))
    if (std::optional<Texts> texts = formatted_doubles(given, *code)) return texts->array();
  nb::object held = private_view(array);
  auto *arr = reinterpret_cast<PyArrayObject *>(held.ptr());
  if (PyArray_NDIM(arr) != 1 || !formats_as_numbers(PyArray_TYPE(arr))) return nb::object();
  const bool objects = PyArray_TYPE(arr) == NPY_OBJECT;
  const npy_intp n = PyArray_DIM(arr, 0);
  const std::int32_t work = item_work(held);
  Texts texts(static_cast<std::size_t>(n));
  for (npy_intp i = 0; i < n; ++i) {
    poll_interrupts(work);
    char *at = static_cast<char *>(PyArray_GETPTR1(arr, i));
    nb::object entry = objects ? nb::borrow(*reinterpret_cast<PyObject **>(at))
                               : checked(PyArray_GETITEM(arr, at));
    if (!entry.is_valid()) entry = nb::none(); // an unset entry of an object array
    if (!formats_plainly(entry.ptr())) return nb::object();
    if (entry.is_none()) {
      texts.end_none();
      continue;
    }
    texts.buffer() += services::display_text(entry, *code);
    texts.end_text();
  }
  return texts.array();
}

nb::object same_value_body(Arguments args) {
  return nb::borrow(args[0]);
}

const framework::FunctionDescriptor FORMATTING_FUNCTIONS[] = {
    {"to_format",
     {{"value"}, {"format"}},
     Apply::elementwise,
     to_format_body,
     nullptr,
     to_format_shortcut},
    {"global", {{"value"}}, Apply::whole_value, same_value_body},
    {"first_day", {{"value"}}, Apply::whole_value, same_value_body},
};

TAMBLIX_FORMULA_FAMILY(miscellaneous, FORMATTING_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::miscellaneous

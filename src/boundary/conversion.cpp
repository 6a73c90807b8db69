// Conversion of values at the boundary: arguments become new arrays, results
// become plain host values (None, bool, int, finite float, str).
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "boundary/types.h"
#include "boundary/validator.h"
#include "boundary/validator_names.h"
#include "common/interrupts.h"
#include "common/limits.h"
#include "common/object_arrays.h"
#include "common/python_calls.h"
#include "platform/dates/installed.h"
#include "platform/dates/text_forms.h"

namespace tamblix::boundary {

namespace {

// The classes and the time format that sanitize reads (borrowed for a call).
struct SanitizeTypes {
  PyObject *decimal, *time, *date_types, *time_format;
};

SanitizeTypes native_sanitize_types() {
  const LateTypes &late = late_types();
  return {core_types().decimal, core_types().time, late.date_types, late.time_format};
}

nb::object sanitize_with(nb::handle input, const SanitizeTypes &types);

nb::object call_method(nb::handle object, const char *name) {
  nb::object result = checked(PyObject_CallMethod(object.ptr(), name, nullptr));
  return result;
}

bool is_finite(PyObject *value) {
  if (PyFloat_Check(value)) return std::isfinite(PyFloat_AS_DOUBLE(value));
  return truth(checked(PyObject_CallOneArg(core_types().np_isfinite, value)));
}

// scalar.item() for the exact NumPy scalar types whose item is a plain bool,
// int, float or str; null for any other value.
PyObject *plain_item(PyObject *scalar) {
  PyTypeObject *type = Py_TYPE(scalar);
#define TAMBLIX_ITEM(Name, C, make)                                                                \
  if (type == &Py##Name##ArrType_Type) return make(static_cast<C>(PyArrayScalar_VAL(scalar, Name)));
  TAMBLIX_ITEM(Double, double, PyFloat_FromDouble)
  TAMBLIX_ITEM(Float, float, PyFloat_FromDouble)
  TAMBLIX_ITEM(Long, long, PyLong_FromLong)
  TAMBLIX_ITEM(LongLong, long long, PyLong_FromLongLong)
  TAMBLIX_ITEM(Int, int, PyLong_FromLong)
  TAMBLIX_ITEM(Short, short, PyLong_FromLong)
  TAMBLIX_ITEM(Byte, signed char, PyLong_FromLong)
  TAMBLIX_ITEM(ULong, unsigned long, PyLong_FromUnsignedLong)
  TAMBLIX_ITEM(ULongLong, unsigned long long, PyLong_FromUnsignedLongLong)
  TAMBLIX_ITEM(UInt, unsigned int, PyLong_FromUnsignedLong)
  TAMBLIX_ITEM(UShort, unsigned short, PyLong_FromUnsignedLong)
  TAMBLIX_ITEM(UByte, unsigned char, PyLong_FromUnsignedLong)
  TAMBLIX_ITEM(Bool, npy_bool, PyBool_FromLong)
#undef TAMBLIX_ITEM
  if (type == &PyUnicodeArrType_Type) return PyUnicode_FromObject(scalar);
  return nullptr;
}

// A new list of `count` items, each made by `make(i)` (a new reference or null on error).
template <typename Make> nb::object build_list(npy_intp count, Make make) {
  check_value_size(count);
  nb::object list = checked(PyList_New(count));
  for (npy_intp i = 0; i < count; ++i) {
    PyObject *item = make(i);
    if (!item) throw nb::python_error();
    PyList_SET_ITEM(list.ptr(), i, item);
  }
  return list;
}

template <typename T> T element(const char *data, npy_intp stride, npy_intp i) {
  T value;
  std::memcpy(&value, data + i * stride, sizeof(T));
  return value;
}

PyObject *new_none() {
  return Py_NewRef(Py_None);
}

template <typename T> PyObject *new_float_or_none(T value) {
  return std::isfinite(value) ? PyFloat_FromDouble(static_cast<double>(value)) : new_none();
}

// The texts of the library's own Date and DateTime values, written here as their
// `strftime()` writes them while the class keeps the method it installed (a
// subclass, or a class whose method was replaced, is left to the host's call).
// A column of results holds mostly a few thousand days: each day's text is made
// once and shared, texts being immutable.
class LibraryTexts {
public:
  // The text, or an empty object for a value of any other kind.
  nb::object text(PyObject *value) {
    PyTypeObject *type = Py_TYPE(value);
    if (checks_ != interrupt_checks_made()) forget_types(); // a signal handler ran
    if (type != native_[0] && type != native_[1]) {
      if ((type != known_[0] && type != known_[1]) || !dates::writes_default_text(type)) {
        forget_types(); // the host's call may run Python code, which may replace the method
        return nb::object();
      }
      native_[type == known_[1]] = type;
    }
    const bool timed = type == known_[1];
    const std::uint64_t key = dates::default_text_key(value, timed);
    if (2 * (used_ + 1) > slots_.size()) grow();
    std::size_t index = slot_of(key);
    for (;; index = (index + 1) & (slots_.size() - 1)) {
      Slot &slot = slots_[index];
      if (!slot.text.is_valid()) {
        slot.text = checked(dates::default_text_of(value, timed));
        slot.key = key;
        ++used_;
      }
      if (slot.key == key) return slot.text;
    }
  }

private:
  struct Slot {
    std::uint64_t key = 0;
    nb::object text;
  };
  PyTypeObject *known_[2] = {library_type(0), library_type(1)};
  PyTypeObject *native_[2] = {nullptr, nullptr}; // checked since Python code last ran
  std::uint64_t checks_ = interrupt_checks_made();
  std::vector<Slot> slots_; // open addressing, at most half full
  std::size_t used_ = 0;
  int shift_ = 64; // 64 less the bits of a slot index

  std::size_t slot_of(std::uint64_t key) const { return (key * 0x9E3779B97F4A7C15u) >> shift_; }

  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
    shift_ = 64 - __builtin_ctzll(slots_.size());
    for (Slot &slot : old) {
      if (!slot.text.is_valid()) continue;
      std::size_t index = slot_of(slot.key);
      while (slots_[index].text.is_valid())
        index = (index + 1) & (slots_.size() - 1);
      slots_[index] = std::move(slot);
    }
  }

  void forget_types() {
    native_[0] = native_[1] = nullptr;
    checks_ = interrupt_checks_made();
  }

  static PyTypeObject *library_type(Py_ssize_t index) {
    PyObject *types = resolved_late_types().date_types;
    return types ? reinterpret_cast<PyTypeObject *>(PyTuple_GET_ITEM(types, index)) : nullptr;
  }
};

// sanitize(item) for an item that it decides without running Python code (a
// plain host scalar, a date of the library's own types); null for any other.
PyObject *quick_plain(PyObject *item, LibraryTexts &texts) {
  if (item == Py_None || PyBool_Check(item) || PyLong_CheckExact(item) ||
      PyUnicode_CheckExact(item) ||
      (PyFloat_CheckExact(item) && std::isfinite(PyFloat_AS_DOUBLE(item))))
    return Py_NewRef(item);
  return texts.text(item).release().ptr();
}

// The list of a one-dimensional object array.  Items decided without running
// Python code are written straight into a list of the array's size; from the
// first other item on, the walk that sanitizes runs Python code, which may resize
// the array: it follows the array, and the list grows with it as the host's
// iteration does.
nb::object object_list(PyArrayObject *array) {
  const npy_intp count = PyArray_DIM(array, 0);
  check_value_size(count);
  nb::object list = checked(PyList_New(count));
  // The list shows only its filled slots: the checks below let other threads and
  // signal handlers run, and they may find it (gc.get_objects()).
  auto *sized = reinterpret_cast<PyVarObject *>(list.ptr());
  Py_SET_SIZE(sized, 0);
  LibraryTexts library_texts;
  npy_intp filled = 0;
  for (; filled < count; ++filled) {
    poll_interrupts(); // a signal handler may resize the array: the slot is found after it
    PyObject **slot = object_slot(array, filled);
    if (!slot) break;
    PyObject *plain = quick_plain(*slot ? *slot : Py_None, library_texts);
    if (!plain) break;
    PyList_SET_ITEM(list.ptr(), filled, plain);
    Py_SET_SIZE(sized, filled + 1);
  }
  for_each_object(
      nb::handle(reinterpret_cast<PyObject *>(array)),
      [&](nb::handle item, npy_intp) {
        nb::object plain = library_texts.text(item.ptr());
        if (!plain.is_valid()) plain = sanitize_with(item, native_sanitize_types());
        if (PyList_Append(list.ptr(), plain.ptr()) < 0) throw nb::python_error();
      },
      filled);
  return list;
}

// The list of a one-dimensional array of a built-in dtype whose items convert
// without building NumPy scalars; null when the dtype has no such rule.
nb::object direct_list(PyArrayObject *array) {
  const npy_intp count = PyArray_DIM(array, 0), stride = PyArray_STRIDE(array, 0);
  const char *data = PyArray_BYTES(array);
  const int type_num = PyArray_TYPE(array);
  const npy_intp size = PyArray_ITEMSIZE(array);

  if (type_num == NPY_BOOL)
    return build_list(count, [&](npy_intp i) { return PyBool_FromLong(data[i * stride] != 0); });
  if (PyTypeNum_ISINTEGER(type_num)) {
    const bool is_signed = PyTypeNum_ISSIGNED(type_num);
    auto read = [&](npy_intp i) -> PyObject * {
      switch (size) {
      case 1:
        return is_signed ? PyLong_FromLong(element<std::int8_t>(data, stride, i))
                         : PyLong_FromUnsignedLong(element<std::uint8_t>(data, stride, i));
      case 2:
        return is_signed ? PyLong_FromLong(element<std::int16_t>(data, stride, i))
                         : PyLong_FromUnsignedLong(element<std::uint16_t>(data, stride, i));
      case 4:
        return is_signed ? PyLong_FromLong(element<std::int32_t>(data, stride, i))
                         : PyLong_FromUnsignedLong(element<std::uint32_t>(data, stride, i));
      default:
        return is_signed ? PyLong_FromLongLong(element<std::int64_t>(data, stride, i))
                         : PyLong_FromUnsignedLongLong(element<std::uint64_t>(data, stride, i));
      }
    };
    if (size == 1 || size == 2 || size == 4 || size == 8) return build_list(count, read);
    return nb::object();
  }
  if (type_num == NPY_DOUBLE)
    return build_list(
        count, [&](npy_intp i) { return new_float_or_none(element<double>(data, stride, i)); });
  if (type_num == NPY_FLOAT)
    return build_list(
        count, [&](npy_intp i) { return new_float_or_none(element<float>(data, stride, i)); });
  if (type_num == NPY_UNICODE) {
    // NumPy drops the trailing NUL padding of each fixed-width text.
    const npy_intp width = size / 4;
    return build_list(count, [&](npy_intp i) {
      const char *start = data + i * stride;
      npy_intp length = width;
      while (length > 0 && element<std::uint32_t>(start, 4, length - 1) == 0)
        --length;
      return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, start, length);
    });
  }
  if (type_num == NPY_OBJECT) return object_list(array);
  return nb::object();
}

// list(sanitize(item) for item in array): items along the first axis.
nb::object array_to_list(nb::handle value) {
  if (plain_array(value.ptr()) && late_types().plain) {
    auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
    const int dims = PyArray_NDIM(array);
    // Rows of a multi-dimensional array are arrays, which sanitize to None.
    if (dims >= 2) return build_list(PyArray_DIM(array, 0), [](npy_intp) { return new_none(); });
    if (dims == 1)
      if (nb::object list = direct_list(array)) return list;
  }
  nb::object iterator = checked(PyObject_GetIter(value.ptr()));
  if (PyArray_Check(value.ptr()) && PyArray_NDIM(reinterpret_cast<PyArrayObject *>(value.ptr())))
    check_value_size(PyArray_DIM(reinterpret_cast<PyArrayObject *>(value.ptr()), 0));
  nb::list list;
  while (PyObject *next = PyIter_Next(iterator.ptr()))
    list.append(sanitize(nb::steal(next)));
  if (PyErr_Occurred()) throw nb::python_error();
  return std::move(list);
}

// The seven steps, with the exact host scalars decided at once (they are no
// NumPy scalars and no dates).
nb::object sanitize_with(nb::handle input, const SanitizeTypes &types) {
  PyObject *plain = input.ptr();
  if (plain == Py_None || PyBool_Check(plain) || PyLong_CheckExact(plain) ||
      PyUnicode_CheckExact(plain) ||
      (PyFloat_CheckExact(plain) && std::isfinite(PyFloat_AS_DOUBLE(plain))))
    return nb::borrow(input);

  nb::object value = nb::borrow(input);
  if (PyObject *item = plain_item(value.ptr()))
    value = nb::steal(item);
  else if (PyErr_Occurred())
    throw nb::python_error();
  else if (is_instance(value.ptr(), reinterpret_cast<PyObject *>(&PyGenericArrType_Type)))
    value = call_method(value, "item");

  PyObject *v = value.ptr();
  if (v == Py_None || is_instance(v, reinterpret_cast<PyObject *>(&PyBool_Type)) ||
      is_instance(v, reinterpret_cast<PyObject *>(&PyUnicode_Type)) ||
      is_instance(v, reinterpret_cast<PyObject *>(&PyLong_Type)))
    return value;

  if (is_instance(v, types.decimal)) {
    value = checked(PyNumber_Float(v));
    v = value.ptr();
  }
  if (is_instance(v, reinterpret_cast<PyObject *>(&PyFloat_Type)) && is_finite(v)) return value;

  if (in_table(v, types.date_types)) return call_method(value, "strftime");
  if (is_instance(v, types.time)) return value.attr("strftime")(nb::handle(types.time_format));
  return nb::none();
}

// sanitize as the module `validator` names it now.
nb::object sanitize_as_named(const ValidatorNames &names, nb::handle value) {
  if (is_native_validator_function(ValidatorFunction::sanitize, names.sanitize))
    return sanitize(value);
  return names.sanitize(value);
}

} // namespace

nb::object sanitize(nb::handle value) {
  // A plain value is decided before any of the module's names is read; a
  // non-finite float is not, it goes on to the date and time tests.
  PyObject *v = value.ptr();
  const bool decided_plain =
      exact_host_scalar(v) && !(PyFloat_CheckExact(v) && !std::isfinite(PyFloat_AS_DOUBLE(v)));
  if (decided_plain || validator_names_original()) {
    // A NumPy float64 leaves as its host float, or none when not finite
    // (with the engine's own types no other step can take a float).
    if (Py_TYPE(value.ptr()) == &PyDoubleArrType_Type) {
      const double number = PyArrayScalar_VAL(value.ptr(), Double);
      return std::isfinite(number) ? nb::steal(PyFloat_FromDouble(number)) : nb::none();
    }
    return sanitize_with(value, native_sanitize_types());
  }
  const ValidatorNames names = validator_names();
  nb::object date_types = nb::make_tuple(names.date, names.date_time);
  return sanitize_with(
      value, {names.decimal.ptr(), names.time.ptr(), date_types.ptr(), names.time_format.ptr()});
}

nb::object convert_to_internal_value(nb::handle value) {
  const bool original = validator_names_original();
  if (original && exact_host_scalar(value.ptr())) return nb::borrow(value);
  nb::object vectorial = original ? nb::borrow(core_types().external_vectorial)
                                  : validator_names().external_vectorial;
  if (!in_table(value.ptr(), vectorial.ptr())) return nb::borrow(value);
  nb::object array = checked(PyObject_CallOneArg(core_types().np_array, value.ptr()));
  return array;
}

nb::object convert_to_external_value(nb::handle value) {
  if (validator_names_original()) {
    PyObject *v = value.ptr();
    if (exact_host_scalar(v)) { // a plain value as it is, but a float only when finite
      if (PyFloat_CheckExact(v) && !std::isfinite(PyFloat_AS_DOUBLE(v))) return nb::none();
      return nb::borrow(value);
    }
    // NumPy's str leaves as its host str, as sanitize makes it.
    if (Py_TYPE(v) == &PyUnicodeArrType_Type) return checked(PyUnicode_FromObject(v));
    if (exact_numpy_scalar(v)) return sanitize(value); // never an array
    if (in_table(value.ptr(), core_types().internal_vectorial)) return array_to_list(value);
    return sanitize(value);
  }
  const ValidatorNames names = validator_names();
  if (!in_table(value.ptr(), names.internal_vectorial.ptr()))
    return sanitize_as_named(names, value);
  nb::list list;
  for (nb::handle item : value)
    list.append(sanitize_as_named(names, item));
  return std::move(list);
}

} // namespace tamblix::boundary

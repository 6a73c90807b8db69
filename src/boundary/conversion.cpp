// Conversion of values at the boundary: arguments become new arrays, results
// become plain host values (None, bool, int, finite float, str).  A result's list
// takes no size check: it is as long as an array that was either handed in or
// sized against the ceiling when a formula built it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "boundary/date_texts.h"
#include "boundary/types.h"
#include "boundary/validator.h"
#include "boundary/validator_names.h"
#include "common/followed_entries.h"
#include "common/held_array.h"
#include "common/host_items.h"
#include "common/interrupts.h"
#include "common/list_in_the_making.h"
#include "common/object_arrays.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "common/trailing_nuls.h"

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

// The item of a NumPy str: a host str of its characters without the trailing
// NULs, which NumPy's item() leaves out as it reads a text from its buffer.
PyObject *numpy_text_item(PyObject *text) {
  return PyUnicode_Substring(text, 0, static_cast<Py_ssize_t>(length_without_nuls(text)));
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
  if (type == &PyUnicodeArrType_Type) return numpy_text_item(scalar);
  return nullptr;
}

template <typename T> T element(const char *item) {
  T value;
  std::memcpy(&value, item, sizeof(T));
  return value;
}

// Where the items of an array along its first axis lie.
struct ItemLayout {
  explicit ItemLayout(PyArrayObject *array)
      : data(PyArray_BYTES(array)), descr(PyArray_DESCR(array)), dims(PyArray_NDIM(array)),
        count(dims ? PyArray_DIM(array, 0) : 0), stride(dims ? PyArray_STRIDE(array, 0) : 0) {}
  bool operator==(const ItemLayout &other) const {
    return data == other.data && descr == other.descr && dims == other.dims &&
           count == other.count && stride == other.stride;
  }

  const char *data;
  const PyArray_Descr *descr;
  int dims;
  npy_intp count, stride;
};

// A new list of the items of `array` (at least one-dimensional) along its first
// axis, each made by `make(item's bytes)` (a new reference or null on error).
// The walk polls (see ListInTheMaking), and once the array's items moved
// (resized, given another type) the rest of them come as the host's iteration
// gives them, sanitized.
template <typename Make> nb::object build_list(PyArrayObject *array, Make make) {
  const ItemLayout layout(array);
  ListInTheMaking list(layout.count);
  const std::int32_t work = item_work(reinterpret_cast<PyObject *>(array));
  npy_intp filled = 0;
  for (; filled < layout.count; ++filled) {
    const std::uint64_t checks = interrupt_checks_made();
    poll_interrupts(work);
    if (checks != interrupt_checks_made() && !(ItemLayout(array) == layout)) break;
    PyObject *item = make(layout.data + filled * layout.stride);
    if (!item) throw nb::python_error();
    PyList_SET_ITEM(list.ptr(), filled, item);
    list.resize(filled + 1);
  }
  if (filled == layout.count) return list.made();
  for (;; ++filled) {
    poll_interrupts();
    PyObject *item = PySequence_GetItem(reinterpret_cast<PyObject *>(array), filled);
    if (!item) {
      if (!PyErr_ExceptionMatches(PyExc_IndexError)) throw nb::python_error();
      PyErr_Clear();
      return list.made();
    }
    list.append(sanitize(nb::steal(item)));
  }
}

PyObject *new_none() {
  return Py_NewRef(Py_None);
}

template <typename T> PyObject *new_float_or_none(T value) {
  return std::isfinite(value) ? PyFloat_FromDouble(static_cast<double>(value)) : new_none();
}

// sanitize(item) for an item that it decides without running Python code (a
// plain host scalar, a date of the library's own types), a library date's text
// as a reference owed to `texts`; null for any other item.
PyObject *quick_plain(PyObject *item, LibraryTexts &texts) {
  if (item == Py_None || PyBool_Check(item) || PyLong_CheckExact(item) ||
      PyUnicode_CheckExact(item) ||
      (PyFloat_CheckExact(item) && std::isfinite(PyFloat_AS_DOUBLE(item))))
    return Py_NewRef(item);
  return texts.owed_text(item);
}

// The most items date_run reads between two checks for interrupts.
constexpr npy_intp DATE_RUN = 64;

// The texts of the items of `array` from `filled` on that are of `type`, a type
// of the library's dates, written into `list` as references owed to `texts`, up
// to the first other item or DATE_RUN items; `filled` follows each item written
// (a text made may fail).  It polls nowhere, so the array keeps its layout
// meanwhile and is read without looking at it again.
void date_run(PyArrayObject *array, npy_intp &filled, npy_intp count, PyObject *list,
              LibraryTexts &texts, PyTypeObject *type) {
  if (PyArray_NDIM(array) != 1) return;
  const npy_intp end = std::min(count, PyArray_DIM(array, 0));
  const npy_intp last = std::min(end, filled + DATE_RUN);
  const char *data = PyArray_BYTES(array);
  const npy_intp stride = PyArray_STRIDE(array, 0);
  for (; filled < last; ++filled) {
    if (filled + LOOK_AHEAD < end)
      if (PyObject *later = element<PyObject *>(data + (filled + LOOK_AHEAD) * stride))
        __builtin_prefetch(later);
    PyObject *item = element<PyObject *>(data + filled * stride);
    if (!item || Py_TYPE(item) != type) return;
    PyObject *text = texts.owed_text(item);
    if (!text) return;
    PyList_SET_ITEM(list, filled, text);
  }
}

// The list of a one-dimensional object array.  Items decided without running
// Python code are written straight into a list of the array's size; from the
// first other item on, the walk that sanitizes runs Python code, which may resize
// the array: it follows the array, and the list grows with it as the host's
// iteration does.  With `quick_only`, an empty object instead of that walk.
nb::object object_list(PyArrayObject *array, bool quick_only) {
  const npy_intp count = PyArray_DIM(array, 0);
  // The texts' references written past the list's size are added when settled.
  ListInTheMaking list(count);
  LibraryTexts library_texts(count);
  npy_intp filled = 0;
  auto hold_filled = [&] {
    library_texts.settle();
    list.resize(filled);
  };
  try {
    for (npy_intp polled = filled; filled < count;) {
      // A signal handler may resize the array: the slot is found after it.
      poll_interrupts(static_cast<std::int32_t>(std::max<npy_intp>(filled - polled, 1)));
      polled = filled;
      PyObject **slot = object_slot(array, filled);
      if (!slot) break;
      // The item a few places on is loaded while this one is decided.
      if (PyObject **later = object_slot(array, filled + LOOK_AHEAD); later && *later)
        __builtin_prefetch(*later);
      PyObject *item = *slot ? *slot : Py_None;
      PyObject *plain = quick_plain(item, library_texts);
      if (!plain) break;
      PyList_SET_ITEM(list.ptr(), filled++, plain);
      // A library date is mostly followed by more of them.
      if (plain != item) date_run(array, filled, count, list.ptr(), library_texts, Py_TYPE(item));
    }
  } catch (...) {
    hold_filled();
    throw;
  }
  hold_filled();
  if (quick_only && filled < count && object_slot(array, filled)) return nb::object();
  for_each_object(
      nb::handle(reinterpret_cast<PyObject *>(array)),
      [&](nb::handle item, npy_intp) {
        nb::object plain = library_texts.text(item.ptr());
        if (!plain.is_valid()) plain = sanitize_with(item, native_sanitize_types());
        list.append(plain);
      },
      filled);
  return list.made();
}

// The list of a one-dimensional array of a built-in dtype whose items convert
// without building NumPy scalars; null when the dtype has no such rule.
nb::object direct_list(PyArrayObject *array) {
  const int type_num = PyArray_TYPE(array);
  const npy_intp size = PyArray_ITEMSIZE(array);

  if (type_num == NPY_BOOL)
    return build_list(array, [](const char *item) { return PyBool_FromLong(*item != 0); });
  if (PyTypeNum_ISINTEGER(type_num)) {
    const bool is_signed = PyTypeNum_ISSIGNED(type_num);
    auto read = [&](const char *item) -> PyObject * {
      switch (size) {
      case 1:
        return is_signed ? PyLong_FromLong(element<std::int8_t>(item))
                         : PyLong_FromUnsignedLong(element<std::uint8_t>(item));
      case 2:
        return is_signed ? PyLong_FromLong(element<std::int16_t>(item))
                         : PyLong_FromUnsignedLong(element<std::uint16_t>(item));
      case 4:
        return is_signed ? PyLong_FromLong(element<std::int32_t>(item))
                         : PyLong_FromUnsignedLong(element<std::uint32_t>(item));
      default:
        return is_signed ? PyLong_FromLongLong(element<std::int64_t>(item))
                         : PyLong_FromUnsignedLongLong(element<std::uint64_t>(item));
      }
    };
    if (size == 1 || size == 2 || size == 4 || size == 8) return build_list(array, read);
    return nb::object();
  }
  if (type_num == NPY_DOUBLE)
    return build_list(array,
                      [](const char *item) { return new_float_or_none(element<double>(item)); });
  if (type_num == NPY_FLOAT)
    return build_list(array,
                      [](const char *item) { return new_float_or_none(element<float>(item)); });
  if (type_num == NPY_UNICODE) {
    // NumPy drops the trailing NUL padding of each fixed-width text.
    const npy_intp width = size / 4;
    return build_list(array, [&](const char *item) {
      npy_intp length = width;
      while (length > 0 && element<std::uint32_t>(item + 4 * (length - 1)) == 0)
        --length;
      return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, item, length);
    });
  }
  if (type_num == NPY_OBJECT) return object_list(array, false);
  return nb::object();
}

// list(sanitize(item) for item in array): items along the first axis.
nb::object array_to_list(nb::handle value) {
  // An exact array of one axis in the other byte order: its items are those
  // of its cast, made once.
  nb::object readable = nb::borrow(value);
  if (numpy_scalar_items(value.ptr()))
    if (nb::object cast = in_native_order(value); cast.is_valid()) readable = std::move(cast);
  if (plain_array(readable.ptr()) && late_types().plain) {
    auto *array = reinterpret_cast<PyArrayObject *>(readable.ptr());
    const int dims = PyArray_NDIM(array);
    // Rows of a multi-dimensional array are arrays, which sanitize to None.
    if (dims >= 2) return build_list(array, [](const char *) { return new_none(); });
    if (dims == 1)
      if (nb::object list = direct_list(array)) return list;
  }
  nb::object iterator = checked(PyObject_GetIter(readable.ptr()));
  const std::int32_t work = PyArray_Check(readable.ptr()) ? item_work(readable) : 1;
  ListInTheMaking list(0);
  while (PyObject *next = PyIter_Next(iterator.ptr())) {
    nb::object item = nb::steal(next);
    poll_interrupts(work);
    list.append(sanitize(item));
  }
  if (PyErr_Occurred()) throw nb::python_error();
  return list.made();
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
  if (PyArray_Check(value.ptr()) &&
      PyArray_TYPE(reinterpret_cast<PyArrayObject *>(value.ptr())) < NPY_NTYPES_LEGACY)
    if (nb::object copy = copy_in_slices(value)) return copy;
  // NumPy asks a list's entries whether they are sequences as it walks it:
  // the host's list is converted from a copy (common/held_array.h).
  nb::object array =
      checked(PyObject_CallOneArg(core_types().np_array, held_list(value).ptr()));
  return array;
}

nb::object admitted_internal_value(nb::handle value) {
  PyObject *v = value.ptr();
  if (!validator_names_original()) return nb::object();
  if (exact_host_scalar(v)) return nb::borrow(value);
  if (numpy_scalar_items(v)) return convert_to_internal_value(value);
  if (!plain_array(v) || PyArray_NDIM(reinterpret_cast<PyArrayObject *>(v)) != 1)
    return nb::object();
  auto *array = reinterpret_cast<PyArrayObject *>(v);
  if (PyArray_TYPE(array) != NPY_OBJECT) return nb::object();
  // The copy numpy.array makes, the items admitted as they are copied.
  const ItemLayout layout(array);
  const npy_intp count = layout.count, stride = layout.stride;
  // Copied without a poll (common/interrupts.h), as numpy.array copies.
  if (count > MOST_READ_WITHOUT_POLL) return nb::object();
  // Made as NumPy makes a new array of its element type, every slot null (a
  // copy made like the array would hold none in each, each reference then lost).
  PyArray_Descr *descr = PyArray_DESCR(array);
  Py_INCREF(descr); // taken by the new array
  npy_intp length = count;
  nb::object copy = checked(
      PyArray_NewFromDescr(&PyArray_Type, descr, 1, &length, nullptr, nullptr, 0, nullptr));
  // NumPy lets other threads run while it clears a large new array: one that
  // reshaped the array meanwhile leaves it to the host's conversion.
  if (!(ItemLayout(array) == layout)) return nb::object();
  auto *target =
      reinterpret_cast<PyObject **>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(copy.ptr())));
  const char *source = layout.data;
  for (npy_intp i = 0; i < count; ++i) {
    if (i + LOOK_AHEAD < count)
      __builtin_prefetch(element<PyObject *>(source + (i + LOOK_AHEAD) * stride));
    PyObject *item = element<PyObject *>(source + i * stride);
    if (!item || !exact_host_scalar(item)) return nb::object();
    target[i] = Py_NewRef(item);
  }
  return copy;
}

nb::object convert_to_external_value(nb::handle value) {
  if (validator_names_original()) {
    PyObject *v = value.ptr();
    if (exact_host_scalar(v)) { // a plain value as it is, but a float only when finite
      if (PyFloat_CheckExact(v) && !std::isfinite(PyFloat_AS_DOUBLE(v))) return nb::none();
      return nb::borrow(value);
    }
    // NumPy's str leaves as its host str, as sanitize makes it.
    if (Py_TYPE(v) == &PyUnicodeArrType_Type) return checked(numpy_text_item(v));
    if (exact_numpy_scalar(v)) return sanitize(value); // never an array
    if (in_table(value.ptr(), core_types().internal_vectorial)) return array_to_list(value);
    return sanitize(value);
  }
  const ValidatorNames names = validator_names();
  if (!in_table(value.ptr(), names.internal_vectorial.ptr()))
    return sanitize_as_named(names, value);
  ListInTheMaking list(0);
  for (nb::handle item : value)
    list.append(sanitize_as_named(names, item));
  return list.made();
}

nb::object validated_external_value(nb::handle value) {
  // An array of results whose items are all decided without running Python
  // code is admitted and converted in one pass; any other value, or an item
  // that needs the host's code, takes the two steps.
  if (validator_names_original() && plain_array(value.ptr())) {
    auto *array = reinterpret_cast<PyArrayObject *>(value.ptr());
    if (PyArray_NDIM(array) == 1 && PyArray_TYPE(array) == NPY_OBJECT && late_types().plain &&
        in_table(value.ptr(), core_types().internal_vectorial))
      if (nb::object list = object_list(array, true)) return list;
  }
  validate_internal_value(value);
  return convert_to_external_value(value);
}

} // namespace tamblix::boundary

#include "framework/coercion.h"
#include "common/python_calls.h"
#include "framework/modules.h"

#include <cmath>
#include <vector>

#include "common/bindings.h"
#include "common/held_array.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/object_arrays.h"
#include "common/python_calls.h"
#include "framework/date_types.h"
#include "framework/float_row_coercion.h"
#include "framework/number_texts.h"

namespace tamblix::framework {

using namespace nb::literals;

namespace {

nb::module_ numpy() {
  return loaded_module("numpy");
}

// Values that pandas' coercion hands back as the very same object.
bool numeric_as_is(nb::handle value) {
  PyObject *o = value.ptr();
  if (PyLong_CheckExact(o) || PyFloat_CheckExact(o) || PyBool_Check(o)) return true;
  if (PyArray_IsScalar(o, Number) || PyArray_IsScalar(o, Bool)) return true;
  if (PyArray_CheckExact(o)) {
    auto *arr = reinterpret_cast<PyArrayObject *>(o);
    return PyArray_NDIM(arr) <= 1 && (PyArray_ISNUMBER(arr) || PyArray_ISBOOL(arr));
  }
  return false;
}

long ndim_of(nb::handle value) {
  return static_cast<long>(host_index(value.attr("ndim")));
}

nb::object flattened(nb::handle value) {
  return value.attr("reshape")(value.attr("size"));
}

PyArrayObject *as_array(nb::handle array) {
  return reinterpret_cast<PyArrayObject *>(array.ptr());
}

// A plain array of numbers or booleans: cast to objects, it holds no sequence.
bool holds_numbers(nb::handle value) {
  return PyArray_CheckExact(value.ptr()) &&
         (PyArray_ISNUMBER(as_array(value)) || PyArray_ISBOOL(as_array(value)));
}

bool any_true(nb::handle mask) {
  return truth(mask.attr("any")());
}

// Element type that can hold `default_value`: "float" when NumPy's isnan
// accepts it, "object" when isnan refuses it with a TypeError.
const char *default_element_type(nb::handle default_value) {
  PyObject *r = PyObject_CallOneArg(numpy().attr("isnan").ptr(), default_value.ptr());
  if (r) {
    Py_DECREF(r);
    return "float";
  }
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw nb::python_error();
  PyErr_Clear();
  return "object";
}

// Replaces, along the first axis of a one-dimensional object array, every
// Date or DateTime by its default text.
void dates_to_text(nb::handle array) {
  auto *arr = reinterpret_cast<PyArrayObject *>(array.ptr());
  if (PyArray_NDIM(arr) != 1) return; // the entries are rows
  for_each_object(array, [&](nb::handle entry, npy_intp position) {
    if (!maybe_date(entry.ptr()) || !is_date_or_datetime(entry.ptr())) return;
    nb::object text = entry.attr("strftime")();
    // strftime ran Python code: the slot is found again.
    if (PyObject **slot = object_slot(arr, position)) Py_XSETREF(*slot, text.release().ptr());
  });
}

// The entries of `value` in a new object array (np.array(value, dtype=object)),
// numbers of an array as their texts in their own type (a float32 as its own
// shortest text, not as the float64 it would become in an object array).  A
// masked array gives one entry per element, as iterating it does: a masked
// entry is the masked constant, read as its text.
nb::object object_entries(nb::handle value) {
  nb::object source = nb::borrow(value);
  nb::object mask;
  // Before numpy.ma is imported no value is a masked array.
  nb::object masked_arrays;
  if (PyArray_Check(value.ptr()) && !PyArray_CheckExact(value.ptr()) &&
      (masked_arrays = module_if_loaded("numpy.ma")).is_valid()) {
    if (nb::isinstance(value, masked_arrays.attr("MaskedArray"))) {
      source = masked_arrays.attr("getdata")(value);
      mask = masked_arrays.attr("getmaskarray")(value);
    }
  }
  if (nb::object texts = number_texts(source); texts.is_valid()) source = texts;
  // NumPy asks a list's entries whether they are sequences as it walks it.
  nb::object entries = numpy().attr("array")(held_entries(source), "dtype"_a = "object");
  if (mask.is_valid())
    entries[mask] = checked(PyObject_Str(masked_arrays.attr("masked").ptr()));
  return entries;
}

// Replaces, in an object array, every text of a str subclass other than
// NumPy's str by the text its str() gives.  NumPy's text conversion would take
// the width from the characters it holds and the text from str(), cutting
// whatever str() adds (an Enum member of a str mix-in reads as "Color.RED").
void subclass_texts_to_host_texts(nb::handle objects) {
  auto *arr = reinterpret_cast<PyArrayObject *>(objects.ptr());
  for_each_object(objects, [&](nb::handle entry, npy_intp position) {
    PyObject *e = entry.ptr();
    if (!PyUnicode_Check(e) || PyUnicode_CheckExact(e) || Py_TYPE(e) == &PyUnicodeArrType_Type)
      return;
    nb::object text = checked(PyObject_Str(e));
    // str() may give a subclass again: its characters are the text.
    if (!PyUnicode_CheckExact(text.ptr())) text = checked(PyUnicode_FromObject(text.ptr()));
    // str() ran Python code: the slot is found again.
    if (PyObject **slot = object_slot(arr, position)) Py_XSETREF(*slot, text.release().ptr());
  });
}

bool is_date_or_time_span(int type_number) {
  return type_number == NPY_DATETIME || type_number == NPY_TIMEDELTA;
}

// NaN for a datetime64 or timedelta64 scalar, a float64 array of NaN for a
// 0/1-dimensional array of either; an empty object for anything else.
nb::object not_a_number(nb::handle value) {
  PyObject *o = value.ptr();
  if (PyArray_IsScalar(o, Datetime) || PyArray_IsScalar(o, Timedelta)) {
    nb::object nan = checked(PyArrayScalar_New(Double));
    PyArrayScalar_ASSIGN(nan.ptr(), Double, NAN);
    return nan;
  }
  if (!PyArray_Check(o)) return nb::object();
  auto *arr = reinterpret_cast<PyArrayObject *>(o);
  if (!is_date_or_time_span(PyArray_TYPE(arr)) || PyArray_NDIM(arr) > 1) return nb::object();
  nb::object nans = checked(PyArray_SimpleNew(PyArray_NDIM(arr), PyArray_DIMS(arr), NPY_DOUBLE));
  if (PyArray_FillWithScalar(reinterpret_cast<PyArrayObject *>(nans.ptr()),
                             nb::float_(NAN).ptr()) < 0)
    throw nb::python_error();
  return nans;
}

// The 64-bit type that a number of element type `descr` is computed in, or
// -1 when it stays as it is.
int widened_type(PyArray_Descr *descr, Booleans booleans) {
  if (descr->type_num == NPY_BOOL) return booleans == Booleans::widened ? NPY_INT64 : -1;
  if (PyDataType_ELSIZE(descr) >= 8) return -1;
  if (descr->kind == 'i' || descr->kind == 'u') return NPY_INT64;
  if (descr->kind == 'f') return NPY_DOUBLE;
  return -1;
}

// A host integer that neither int64 nor uint64 holds, as the float it reads
// as (an infinity beyond the double range); null for any other value.
nb::object integer_beyond_64_bits(PyObject *o) {
  if (!PyLong_CheckExact(o)) return nb::object();
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(o, &overflow);
  if (overflow == 0) return nb::object();
  if (overflow > 0) {
    PyLong_AsUnsignedLongLong(o);
    if (!PyErr_Occurred()) return nb::object();
    PyErr_Clear();
  }
  const double x = PyLong_AsDouble(o);
  if (x == -1.0 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw nb::python_error();
    PyErr_Clear();
    return nb::float_(overflow > 0 ? INFINITY : -INFINITY);
  }
  return nb::float_(x);
}

} // namespace

nb::object widened_to_64_bits(nb::handle number, Booleans booleans) {
  PyObject *o = number.ptr();
  if (PyBool_Check(o))
    return booleans == Booleans::widened ? checked(PyLong_FromLong(o == Py_True))
                                         : nb::borrow(number);
  if (nb::object real = integer_beyond_64_bits(o); real.is_valid()) return real;
  if (PyArray_Check(o)) {
    auto *arr = reinterpret_cast<PyArrayObject *>(o);
    const int target = widened_type(PyArray_DESCR(arr), booleans);
    if (target < 0) return nb::borrow(number);
    return checked(PyArray_CastToType(arr, PyArray_DescrFromType(target), 0));
  }
  if (!PyArray_IsScalar(o, Generic)) return nb::borrow(number);
  nb::object descr = checked(reinterpret_cast<PyObject *>(PyArray_DescrFromScalar(o)));
  const int target = widened_type(reinterpret_cast<PyArray_Descr *>(descr.ptr()), booleans);
  if (target < 0) return nb::borrow(number);
  nb::object type = checked(PyArray_TypeObjectFromType(target));
  return checked(PyObject_CallOneArg(type.ptr(), o));
}

nb::object to_numeric(nb::handle value) {
  if (numeric_as_is(value)) return nb::borrow(value);
  if (nb::object floats = coerced_float_row(value); floats.is_valid()) return floats;
  // pandas hashes and reads the entries while it walks them.
  return loaded_module("pandas").attr("to_numeric")(held_entries(value), "errors"_a = "coerce");
}

nb::object numbers_of(nb::handle value, Booleans booleans) {
  nb::object nans = not_a_number(value);
  if (nans.is_valid()) return nans;
  return widened_to_64_bits(to_numeric(value), booleans);
}

ArrayOperation call_with(nb::handle func, std::vector<nb::handle> extra, nb::handle kwargs) {
  return [func, extra = std::move(extra), kwargs](nb::handle coerced) -> nb::object {
    nb::object call_args = checked(PyTuple_New(static_cast<Py_ssize_t>(extra.size() + 1)));
    PyTuple_SET_ITEM(call_args.ptr(), 0, nb::borrow(coerced).release().ptr());
    for (std::size_t i = 0; i < extra.size(); ++i)
      PyTuple_SET_ITEM(call_args.ptr(), i + 1, nb::borrow(extra[i]).release().ptr());
    PyObject *kw = kwargs.is_valid() && !kwargs.is_none() ? kwargs.ptr() : nullptr;
    return checked(PyObject_Call(func.ptr(), call_args.ptr(), kw));
  };
}

nb::object numpy_function(const char *dotted_name) {
  nb::object target = numpy();
  std::string name(dotted_name);
  for (std::size_t start = 0;;) {
    std::size_t dot = name.find('.', start);
    target = target.attr(name.substr(start, dot - start).c_str());
    if (dot == std::string::npos) return target;
    start = dot + 1;
  }
}

nb::object original_numpy_function(const char *name) {
  // Strong references kept for the process (never released: the interpreter
  // is gone when static objects are destroyed); a module a later NumPy no
  // longer has is left out.  The core's numeric module comes first: its
  // wrappers (correlate, where, dot) are the ones numpy exports, over the
  // bare built-ins of the same names in umath.
  static const std::vector<PyObject *> homes = [] {
    std::vector<PyObject *> found;
    for (const char *module : {"numpy._core.numeric", "numpy._core.fromnumeric",
                               "numpy._core.umath", "numpy.lib._function_base_impl"}) {
      if (PyObject *imported = PyImport_ImportModule(module))
        found.push_back(imported);
      else
        PyErr_Clear();
    }
    return found;
  }();
  for (PyObject *home : homes)
    if (nb::object function = attribute_or_empty(home, name); function.is_valid()) return function;
  return nb::object();
}

bool numpy_function_is_original(const char *name) {
  nb::object current = attribute_or_empty(numpy(), name);
  return current.is_valid() && current.is(original_numpy_function(name));
}

nb::object float_vectorize(const ArrayOperation &operation, nb::handle coerce_inf,
                           nb::handle default_value, nb::handle value, Booleans booleans) {
  nb::module_ np = numpy();
  nb::object result = operation(numbers_of(value, booleans));
  if (PyFloat_Check(result.ptr())) result = np.attr("float64")(result);
  const long dimension = ndim_of(result);
  if (dimension == 0) result = flattened(result);
  nb::object mask = np.attr("isnan")(result);
  if (truth(coerce_inf)) mask = mask | np.attr("isinf")(result);
  if (any_true(mask)) {
    const bool numbers = holds_numbers(result);
    // NumPy converts the default as it tests and writes it, through the
    // entries' own code of an object array or list: the host's as a copy.
    nb::object held_default = held_entries(default_value);
    result = result.attr("astype")(default_element_type(held_default));
    result[mask] = held_default;
    // A text default is held by reference at every place it fills, but counted
    // at each, as the size of an array of texts is: a later step may copy each.
    // Counting walks every entry, so numbers (one each) filled with the default
    // everywhere bound it first: only a bound over the ceiling needs the count.
    if (const Py_ssize_t length = sequence_length(default_value.ptr()); length > 0) {
      if (!numbers || size_product(PyArray_SIZE(as_array(result)), length) > MAX_VALUE_SIZE)
        check_size_made_from(value_size(result), {value, default_value});
    }
  }
  return dimension == 0 ? nb::object(result[nb::int_(0)]) : result;
}

nb::object string_vectorize(const ArrayOperation &operation, nb::handle default_value,
                            nb::handle value) {
  nb::module_ np = numpy();
  nb::object objects = object_entries(value);
  const bool scalar = ndim_of(objects) == 0;
  if (scalar) objects = flattened(objects);
  dates_to_text(objects);
  // A single entry may be the host's own list, which NumPy walks.
  nb::object text_source = scalar ? held_list(objects[nb::int_(0)]) : objects;
  nb::object again = np.attr("array")(text_source, "dtype"_a = "object");
  // Only objects the host made may be texts of a str subclass: the entries of
  // a text, number or date array are NumPy's own (a date's text an exact str).
  if (!PyArray_Check(value.ptr()) || PyArray_TYPE(as_array(value)) == NPY_OBJECT)
    subclass_texts_to_host_texts(again);
  nb::object mask = checked(PyObject_RichCompare(again.ptr(), Py_None, Py_EQ));
  nb::object result = operation(again.attr("astype")("str"));
  const long dimension = ndim_of(result);
  if (dimension == 0) result = flattened(result);
  if (any_true(mask)) {
    const char *element_type = PyUnicode_Check(default_value.ptr()) ? "str" : "object";
    result = result.attr("astype")("object");
    result[mask] = held_entries(default_value); // written as float_vectorize writes it
    result = result.attr("astype")(element_type);
  }
  return dimension == 0 ? nb::object(result[nb::int_(0)]) : result;
}

namespace {

// A Python-level call: the value is the first of the further positional
// arguments (IndexError when there is none, as for a tuple), the rest go to func.
template <class Wrapper>
nb::object python_call(nb::handle func, nb::tuple args, nb::dict kwargs, Wrapper wrapper) {
  if (args.size() == 0) {
    PyErr_SetString(PyExc_IndexError, "tuple index out of range");
    throw nb::python_error();
  }
  std::vector<nb::handle> extra;
  for (std::size_t i = 1; i < args.size(); ++i)
    extra.push_back(args[i]);
  return wrapper(call_with(func, std::move(extra), kwargs), args[0]);
}

} // namespace
} // namespace tamblix::framework

namespace nb = nanobind;

TAMBLIX_BINDINGS(framework, 5) {
  namespace fw = tamblix::framework;
  m.def(
      "float_vectorize",
      [](nb::handle func, nb::handle coerce_inf, nb::handle default_value, nb::tuple args,
         nb::dict kwargs) {
        // The host's wrapper hands booleans on as booleans (its callers choose
        // the operation); narrow numbers are widened as everywhere.
        return fw::python_call(func, args, kwargs, [&](const fw::ArrayOperation &op, nb::handle v) {
          return fw::float_vectorize(op, coerce_inf, default_value, v, fw::Booleans::kept);
        });
      },
      nb::arg("func"), nb::arg("coerce_inf").none(), nb::arg("default").none(), nb::arg("args"),
      nb::arg("kwargs"));
  m.def(
      "string_vectorize",
      [](nb::handle func, nb::handle default_value, nb::tuple args, nb::dict kwargs) {
        return fw::python_call(func, args, kwargs, [&](const fw::ArrayOperation &op, nb::handle v) {
          return fw::string_vectorize(op, default_value, v);
        });
      },
      nb::arg("func"), nb::arg("default").none(), nb::arg("args"), nb::arg("kwargs"));
  m.def("to_numeric", &fw::to_numeric, nb::arg("value").none());
}

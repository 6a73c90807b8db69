#include "operators/entry_loops.h"

#include "common/float_conditions.h"
#include "common/followed_entries.h"
#include "common/python_calls.h"

namespace tamblix::operators {

namespace {

// The units of work of a host scalar's step, beyond its one: its text's.
std::int32_t text_units(PyObject *scalar) {
  return PyUnicode_CheckExact(scalar)
             ? units_of_bytes(static_cast<std::size_t>(PyUnicode_GET_LENGTH(scalar)))
             : 0;
}

// None, an exact bool, float or text, or an exact int within 64 bits: values
// whose operations are CPython's own and cost a step, or their text's length.
bool plain_scalar(PyObject *value) {
  if (value == Py_None || PyBool_Check(value) || PyFloat_CheckExact(value) ||
      PyUnicode_CheckExact(value))
    return true;
  if (!PyLong_CheckExact(value)) return false;
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(value, &overflow); // an exact int: no error but the overflow
  return overflow == 0;
}

// The scalar as NumPy's loop receives it: a text ending in NUL characters
// would reach it shortened (NumPy's text arrays drop them).
bool passed_as_is(PyObject *scalar) {
  if (!plain_scalar(scalar)) return false;
  if (!PyUnicode_CheckExact(scalar)) return true;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(scalar);
  return length == 0 || PyUnicode_READ_CHAR(scalar, length - 1) != 0;
}

// The largest magnitude of an int that a float holds exactly, and every
// smaller one: CPython's float arithmetic and comparisons read such an int as
// that float.
constexpr long long MOST_EXACT_INT = 1LL << 53;

// A host scalar read as a number, as far as the loops below compute with it.
struct ReadNumber {
  bool is_float = false; // an exact float
  bool is_int = false;   // an exact int within 64 bits: `integer`
  bool exact = false;    // a float, or an int a float holds exactly: `number`
  double number = 0.0;
  long long integer = 0;

  explicit ReadNumber(PyObject *value) {
    if (PyFloat_CheckExact(value)) {
      is_float = exact = true;
      number = PyFloat_AS_DOUBLE(value);
    } else if (PyLong_CheckExact(value)) {
      int overflow = 0;
      integer = PyLong_AsLongLongAndOverflow(value, &overflow); // no error but the overflow
      is_int = overflow == 0;
      exact = is_int && integer <= MOST_EXACT_INT && integer >= -MOST_EXACT_INT;
      number = static_cast<double>(integer);
    }
  }
};

template <class T> bool compared(T a, T b, int op) {
  switch (op) {
  case Py_LT: return a < b;
  case Py_LE: return a <= b;
  case Py_EQ: return a == b;
  case Py_NE: return a != b;
  case Py_GT: return a > b;
  default: return a >= b;
  }
}

// The comparison of an entry and a scalar of numbers as CPython's own types
// make it, where both are read as numbers: ints within 64 bits as such, a
// float and a number a float holds exactly as floats.  False where neither.
bool compared_numbers(const ReadNumber &entry, const ReadNumber &scalar, int op,
                      npy_bool &truth) {
  if (entry.is_int && scalar.is_int) {
    truth = compared(entry.integer, scalar.integer, op);
    return true;
  }
  if (!entry.exact || !scalar.exact || !(entry.is_float || scalar.is_float)) return false;
  truth = compared(entry.number, scalar.number, op);
  return true;
}

// CPython's int arithmetic within 64 bits: false where the result leaves them
// or the int type gives no int (a true division).
bool of_ints(Arithmetic op, long long a, long long b, long long &result) {
  switch (op) {
  case Arithmetic::add: return !__builtin_add_overflow(a, b, &result);
  case Arithmetic::subtract: return !__builtin_sub_overflow(a, b, &result);
  case Arithmetic::multiply: return !__builtin_mul_overflow(a, b, &result);
  default: return false;
  }
}

// CPython's float arithmetic: false where the float type raises (a division
// by zero).
bool of_floats(Arithmetic op, double a, double b, double &result) {
  switch (op) {
  case Arithmetic::add: result = a + b; return true;
  case Arithmetic::subtract: result = a - b; return true;
  case Arithmetic::multiply: result = a * b; return true;
  case Arithmetic::true_divide: result = a / b; return b != 0.0;
  default: return false;
  }
}

// `op` over an entry and a scalar read as a number, the
// entry on the left where `entry_left`, as CPython's own types compute it:
// ints within 64 bits as ints, a float with a number a float holds exactly as
// floats.  A new int or float, or null where the entry takes the number
// function, any other entry among them (an error set only where the new number
// could not be made).
PyObject *computed_numbers(Arithmetic op, PyObject *entry, const ReadNumber &scalar,
                           bool entry_left) {
  if (scalar.is_int && Py_TYPE(entry) == &PyLong_Type) { // the most common case: read at once
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(entry, &overflow);
    long long result;
    if (overflow || !(entry_left ? of_ints(op, value, scalar.integer, result)
                                 : of_ints(op, scalar.integer, value, result)))
      return nullptr;
    return PyLong_FromLongLong(result);
  }
  const ReadNumber read(entry);
  double result;
  if (!read.exact || !scalar.exact ||
      !(entry_left ? of_floats(op, read.number, scalar.number, result)
                   : of_floats(op, scalar.number, read.number, result)))
    return nullptr;
  return PyFloat_FromDouble(result);
}

// The comparison NumPy's loop makes when the array stands on the right: the
// array's own, reflected.
int reflected(int op) {
  switch (op) {
  case Py_LT: return Py_GT;
  case Py_LE: return Py_GE;
  case Py_GT: return Py_LT;
  case Py_GE: return Py_LE;
  default: return op;
  }
}

// Fills `out` (a new array of `row`'s length) with step(i, entry) for each
// entry of `row`, read as it is after `out` was made (which may have let
// other code run); step stores and returns false to give up.  `out` on
// success, else an empty object, any error the step left cleared; also where
// a step raised a floating-point condition NumPy reports.
template <class Step> nb::object filled(PyArrayObject *row, nb::object out, Step step) {
  const ArrayLayout layout(row);
  if (layout.dims() != 1 ||
      layout.extent(0) != PyArray_DIM(reinterpret_cast<PyArrayObject *>(out.ptr()), 0))
    return nb::object();
  if (ran_quietly([&] { return walked_entries(row, layout, 1, step); })) return out;
  PyErr_Clear();
  return nb::object();
}

// call(entry) for an entry of CPython's own scalars, its work counted with the
// scalar's `scalar_units`; false for any other entry.  The entry is held
// meanwhile: an error's allocation may run other code, which may drop it.
template <class Call> bool plain_step(PyObject *entry, std::int32_t scalar_units, Call call) {
  if (!plain_scalar(entry)) return false;
  count_work(scalar_units + text_units(entry));
  const nb::object held = nb::borrow(entry);
  return call();
}

nb::object new_row(npy_intp n, int type) {
  return checked(PyArray_SimpleNew(1, &n, type));
}

PyObject **object_slots(const nb::object &row) {
  return static_cast<PyObject **>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(row.ptr())));
}

// An exact float or int: an entry the loops below may read as a number.
bool maybe_number(PyObject *entry) {
  return PyFloat_CheckExact(entry) || PyLong_CheckExact(entry);
}

// `op` over the object row `row` and the scalar `scalar`, `row_left` telling
// their order.
nb::object on_row(PyArrayObject *row, PyObject *scalar, bool row_left, const EntryOperation &op) {
  const npy_intp n = PyArray_DIM(row, 0);
  const std::int32_t units = text_units(scalar);
  const ReadNumber number(scalar);
  const bool numbers = number.is_int || number.is_float;
  if (op.number) {
    const bool arithmetic = numbers && op.arithmetic != Arithmetic::none;
    nb::object out = new_row(n, NPY_OBJECT);
    PyObject **slots = object_slots(out);
    return filled(row, std::move(out), [&](npy_intp i, PyObject *entry) {
      if (arithmetic) {
        slots[i] = computed_numbers(op.arithmetic, entry, number, row_left);
        if (slots[i]) return true;
        if (PyErr_Occurred()) return false;
      }
      return plain_step(entry, units, [&] {
        slots[i] = row_left ? op.number(entry, scalar) : op.number(scalar, entry);
        if (!slots[i]) return false; // the new array holds each result
        count_work(text_units(slots[i]));
        return true;
      });
    });
  }
  nb::object out = new_row(n, NPY_BOOL);
  auto *truths =
      static_cast<npy_bool *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  const int compared_by = row_left ? op.compared_by : reflected(op.compared_by);
  const bool text = PyUnicode_CheckExact(scalar);
  return filled(row, std::move(out), [&](npy_intp i, PyObject *entry) {
    if (numbers && maybe_number(entry) &&
        compared_numbers(ReadNumber(entry), number, compared_by, truths[i]))
      return true;
    if (text && PyUnicode_CheckExact(entry)) {
      // Texts compare by their code points, as the host's comparison does.
      count_work(units + text_units(entry));
      truths[i] = compared(PyUnicode_Compare(entry, scalar), 0, compared_by);
      return true;
    }
    return plain_step(entry, units, [&] {
      PyObject *result = PyObject_RichCompare(entry, scalar, compared_by);
      if (!result) return false;
      const bool known = PyBool_Check(result);
      truths[i] = result == Py_True;
      Py_DECREF(result);
      return known;
    });
  });
}

bool plain_row(PyObject *value) {
  return is_object_row(value) && PyArray_DIM(reinterpret_cast<PyArrayObject *>(value), 0) > 0;
}

} // namespace

nb::object on_exact_entries(nb::handle left, nb::handle right, const EntryOperation &op) {
  PyObject *l = left.ptr(), *r = right.ptr();
  if (!op.number && op.compared_by < 0) return nb::object();
  if (plain_row(l) && passed_as_is(r))
    return on_row(reinterpret_cast<PyArrayObject *>(l), r, true, op);
  if (plain_row(r) && passed_as_is(l))
    return on_row(reinterpret_cast<PyArrayObject *>(r), l, false, op);
  return nb::object();
}

nb::object on_exact_entries(nb::handle operand, unaryfunc sign, double (*of_float)(double)) {
  PyObject *value = operand.ptr();
  if (!plain_row(value)) return nb::object();
  auto *row = reinterpret_cast<PyArrayObject *>(value);
  nb::object out = new_row(PyArray_DIM(row, 0), NPY_OBJECT);
  PyObject **slots = object_slots(out);
  return filled(row, std::move(out), [&](npy_intp i, PyObject *entry) {
    if (PyFloat_CheckExact(entry)) {
      slots[i] = PyFloat_FromDouble(of_float(PyFloat_AS_DOUBLE(entry)));
      return slots[i] != nullptr;
    }
    return plain_step(entry, 0, [&] {
      slots[i] = sign(entry);
      return slots[i] != nullptr;
    });
  });
}

} // namespace tamblix::operators

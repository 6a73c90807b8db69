// Sorting by the entries' own less-than, stably, with the missing entries
// (none, NaN, NaT) gathered at one end and never compared.  The result is a
// new one-dimensional array of the input's element type.
#include "platform/services/np_sort.h"

#include <Python.h>

#include <algorithm>
#include <vector>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "common/printed_copy.h"
#include "common/interrupts.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "platform/services/array_entries.h"
#include "platform/services/exact_type_sort.h"
#include "platform/services/number_sort.h"

namespace tamblix::services {
namespace {

// Entries are owned by the caller: the interrupt check may run Python code.
bool less(PyObject *a, PyObject *b) {
  poll_interrupts(2);
  int result = PyObject_RichCompareBool(a, b, Py_LT);
  if (result < 0) throw nb::python_error();
  return result == 1;
}

// Stable bottom-up merge sort by the entries' own `<`.  Every comparison has
// the entry that came first in the input on the left, so the first pair that
// cannot be compared fails as `earlier < later`.  Ascending takes the later
// entry only when it is strictly smaller; descending takes it when the earlier
// one is strictly smaller, so equal entries keep their input order both ways.
void merge_sort(std::vector<PyObject *> &entries, bool descending) {
  std::vector<PyObject *> buffer(entries.size());
  const std::size_t n = entries.size();
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t start = 0; start < n; start += 2 * width) {
      std::size_t middle = std::min(start + width, n), end = std::min(start + 2 * width, n);
      std::size_t i = start, j = middle, k = start;
      while (i < middle && j < end) {
        bool take_later;
        if (descending)
          take_later = less(entries[i], entries[j]);
        else
          take_later = !less(entries[i], entries[j]) && less(entries[j], entries[i]);
        buffer[k++] = take_later ? entries[j++] : entries[i++];
      }
      while (i < middle)
        buffer[k++] = entries[i++];
      while (j < end)
        buffer[k++] = entries[j++];
    }
    entries.swap(buffer);
  }
}

nb::object sort_typed(const nb::object &given, bool descending, bool missing_first);

nb::object sort_objects(const nb::object &array, bool descending, bool missing_first) {
  // Telling missing entries and comparing the others runs Python code, which
  // could reshape, retype or resize the caller's array: the entries are those
  // of a private copy, which owns them and, its entries put in order, is the
  // result.
  nb::object owned = private_copy(as_array(array));
  // Other code run while the copy was made may have retyped the array.
  if (!is_object_array(as_array(owned))) return sort_typed(owned, descending, missing_first);
  auto *const entries = static_cast<PyObject **>(PyArray_DATA(as_array(owned)));
  const npy_intp size = PyArray_DIM(as_array(owned), 0);
  std::vector<PyObject *> present, missing;
  for (npy_intp i = 0; i < size; ++i) {
    poll_interrupts();
    if (!entries[i]) entries[i] = Py_NewRef(Py_None); // NumPy reads a null entry as none
    (is_missing(entries[i]) ? missing : present).push_back(entries[i]);
  }
  if (!sorted_by_exact_type(present, descending)) merge_sort(present, descending);
  std::vector<PyObject *> &first = missing_first ? missing : present;
  std::vector<PyObject *> &last = missing_first ? present : missing;
  // The copy's own references in their new order.  Nothing may stop the moves
  // halfway, which would leave some references twice and others not at all:
  // their work is counted towards the next poll.
  std::copy(last.begin(), last.end(), std::copy(first.begin(), first.end(), entries));
  count_work(static_cast<std::int32_t>(
      std::min<npy_intp>(size / READS_PER_UNIT, WORK_BETWEEN_CHECKS)));
  return owned;
}

nb::object reversed(const nb::object &array) {
  return array[nb::slice(nb::none(), nb::none(), nb::int_(-1))];
}

// Arrays of a fixed element type: NumPy's stable sort, which orders by the
// same `<`, with the NaN or NaT entries set apart first.  Numbers are sorted
// by value.
nb::object sort_typed(const nb::object &given, bool descending, bool missing_first) {
  if (sorts_by_value(as_array(given)))
    return sorted_numbers(as_array(given), descending, missing_first);
  // NumPy's sort lets the GIL go, and its text sorts read the array's element
  // size again as they start: it sorts a private copy in place, which no other
  // thread can change meanwhile (nor so its cast to the machine's byte order,
  // which the result has).
  nb::object present = private_copy(as_array(given)), missing;
  if (PyArray_ISBYTESWAPPED(as_array(present))) present = in_native_order(present);
  const char kind = PyArray_DESCR(as_array(present))->kind;
  if (kind == 'f' || kind == 'c' || kind == 'm' || kind == 'M') {
    nb::module_ numpy = nb::module_::import_("numpy");
    nb::object mask = numpy.attr(kind == 'm' || kind == 'M' ? "isnat" : "isnan")(present);
    if (truth(mask.attr("any")())) {
      missing = present[mask];
      present = present[numpy.attr("logical_not")(mask)];
    }
  }
  // Sorting the reversed entries (a view) leaves them in descending order, equal
  // entries in input order.
  const nb::object in_order = descending ? reversed(present) : present;
  // A comparison that fails (a missing entry of a StringDType without a NaN-like
  // missing value) leaves its error set while the sort carries on.
  if (PyArray_Sort(as_array(in_order), 0, NPY_STABLESORT) < 0 || PyErr_Occurred())
    throw nb::python_error();
  if (!missing.is_valid()) return present;
  nb::tuple parts =
      missing_first ? nb::make_tuple(missing, present) : nb::make_tuple(present, missing);
  return checked(PyArray_Concatenate(parts.ptr(), 0));
}

bool choose(nb::handle given, const char *name, const char *yes, const char *no) {
  // An array is written out by NumPy through its entries' own str and repr.
  nb::object value = held_to_print(given);
  nb::str text = nb::str(value);
  if (text.equal(nb::str(yes))) return true;
  if (text.equal(nb::str(no))) return false;
  PyErr_Format(PyExc_ValueError, "%s must be '%s' or '%s', not %R", name, no, yes, value.ptr());
  throw nb::python_error();
}

} // namespace

nb::object sortable_array(nb::handle value) {
  return flat_array(value);
}

namespace {

// The function bound as np_sort, kept for the process (the interpreter is gone
// when static objects are destroyed).
PyObject *bound_np_sort = nullptr;

} // namespace

bool is_np_sort(nb::handle function) {
  return function.ptr() == bound_np_sort;
}

namespace {

nb::object np_sort(nb::handle value, nb::handle order, nb::handle na_position) {
  bool descending = choose(order, "order", "desc", "asc");
  bool missing_first = choose(na_position, "na_position", "first", "last");
  nb::object array = sortable_array(value);
  return is_object_array(as_array(array)) ? sort_objects(array, descending, missing_first)
                                          : sort_typed(array, descending, missing_first);
}

} // namespace
} // namespace tamblix::services

TAMBLIX_BINDINGS(algorithms, 50) {
  using namespace nanobind::literals;
  m.def("np_sort", &tamblix::services::np_sort, "array"_a.none(), "order"_a.none() = "asc",
        "na_position"_a.none() = "last",
        "A new array of the entries sorted by their own `<`, stably, ascending (\"asc\")\n"
        "or descending (\"desc\"); none, NaN and NaT entries are placed \"first\" or\n"
        "\"last\" in input order and never compared. Entries that cannot be compared\n"
        "raise the comparison's TypeError.");
  tamblix::services::bound_np_sort = nanobind::object(m.attr("np_sort")).release().ptr();
}

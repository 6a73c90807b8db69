// What the list family's functions share: reading a value as NumPy reads it,
// the host's subscript with a slice, the module's own names, and the rule that
// keeps a value whole when it is stored into an array's element type.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include <nanobind/nanobind.h>

#include "common/array_layout.h"
#include "common/numpy.h"
#include "framework/descriptor.h"

namespace tamblix::functions::list {

namespace nb = nanobind;

inline PyArrayObject *array_of(nb::handle array) {
  return reinterpret_cast<PyArrayObject *>(array.ptr());
}

// np.asanyarray(value): an array (of any subclass) itself, anything else the
// array NumPy builds from it (from a copy of the host's list: held_list).
// Runs Python code (the value's array protocols).
nb::object as_any_array(nb::handle value);

// A module-level name of the list module (a formula function such as
// "func_sort", or a binding such as "np_sort"), read at each call so that the
// family's functions call one another as the module holds them.  Runs Python code.
nb::object list_module_attribute(const char *name);

// The list module's names that others of the family call: formula functions,
// and the np_sort binding.
enum class ListFunction : unsigned { at, len, sort, np_sort };

// The list module's name `which` as the module holds it now.  The name is read
// again only after the module's namespace changed.  Runs Python code.
nb::object list_function(ListFunction which);

// Calls the list module's formula function `which` as the module holds it now
// with positional arguments: the native body directly when it is still the
// family's own (`own_body`, which calls no formula function, so the call
// counts no level of depth).  While neither sys.modules nor the module's
// namespace changed, the family's own function found last is called at once.
// Runs Python code.
nb::object call_list_function(ListFunction which, framework::Body own_body,
                              std::initializer_list<nb::handle> args);

// Refuses, with the value ceiling's error, the array that joining the pieces
// (arrays) end to end in their common element type would make.
void check_joined_size(std::initializer_list<nb::handle> pieces);

// value[start:stop] (or value[start:stop:step]) by the host's subscript: a view
// for an array.  The bounds are host ints or none.  Runs Python code.
nb::object sliced(nb::handle value, nb::handle start, nb::handle stop, nb::handle step = Py_None);

// The element type in which a new array holds `value` whole, when NumPy would
// store it into `element_type` (a dtype, or what np.dtype() reads as one):
// - `element_type` itself when it holds the value as it is, and whenever the
//   value is text going into numbers (NumPy parses it or refuses it) or the
//   element type is object, a date or another kind that is not numeric or text;
// - otherwise NumPy's promotion of `element_type` with the value's own type:
//   a text longer than a text type's width gives the wider text type (a non-text
//   value whose text form is too long gives its promoted type, object for none
//   or a date); a fraction, a NumPy integer that would wrap around, or none
//   going into numbers gives the float, wider integer or object type that
//   holds it.
// The value may be a scalar, a list or an array; a conversion that NumPy refuses
// raises NumPy's error.  Runs Python code.
nb::object element_type_holding(nb::handle element_type, nb::handle value);

// The layout of `value` when it is an array, read as a call that indexes it by
// masks or positions made for it (the call's other arguments) starts.
std::optional<ArrayLayout> layout_if_array(nb::handle value);

// Raises the pending error of indexing `value`, read as `read` when the call
// started.  Python code run since (another thread, a signal handler) may have
// reshaped or retyped it, and the masks and positions made for it then no
// longer fit it: an IndexError of an array that no longer lies and reads as it
// did becomes a ValueError that says so.
[[noreturn]] void raise_indexing_error(nb::handle value, const std::optional<ArrayLayout> &read);

// Refuses with ValueError, naming both, a value that the array's element type
// would not hold whole (a longer text, a fraction into integers, 2 into
// booleans), for functions that write into an array in place.  Anything but
// an array passes (the assignment itself refuses it).  Runs Python code.
void check_held_whole(nb::handle arr, nb::handle value);

} // namespace tamblix::functions::list

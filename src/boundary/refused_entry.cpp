#include "boundary/refused_entry.h"

#include "common/python_calls.h"

namespace tamblix::boundary {

namespace {

// The longest repr a note shows whole, in characters.
constexpr Py_ssize_t LONGEST_SHOWN = 100;

// The result of a call made only for the note, or an empty object where it
// raised an ordinary exception (cleared); anything else, Ctrl-C included,
// goes on to the caller.
nb::object for_the_note(PyObject *result) {
  if (result) return nb::steal(result);
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
  PyErr_Clear();
  return nb::object();
}

// "module.qualname", as the class's own repr names it (a builtin without its
// module); the C name of the type where those are not at hand.
nb::object type_name(PyTypeObject *type) {
  nb::object qualname = for_the_note(PyType_GetQualName(type));
  if (!qualname.is_valid()) return checked(PyUnicode_FromString(type->tp_name));
  nb::object module =
      for_the_note(PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), "__module__"));
  if (!module.is_valid() || !PyUnicode_Check(module.ptr()) ||
      PyUnicode_CompareWithASCIIString(module.ptr(), "builtins") == 0)
    return qualname;
  return checked(PyUnicode_FromFormat("%U.%U", module.ptr(), qualname.ptr()));
}

// The repr of `object` for a note: at most LONGEST_SHOWN characters and "...";
// "<type object>" where the repr fails or is no str.
nb::object shown(nb::handle object, nb::handle its_type) {
  nb::object text = for_the_note(PyObject_Repr(object.ptr()));
  if (!text.is_valid()) return checked(PyUnicode_FromFormat("<%U object>", its_type.ptr()));
  if (PyUnicode_GET_LENGTH(text.ptr()) <= LONGEST_SHOWN) return text;
  nb::object head = checked(PyUnicode_Substring(text.ptr(), 0, LONGEST_SHOWN));
  return checked(PyUnicode_FromFormat("%U...", head.ptr()));
}

} // namespace

void note_refused_entry(nb::handle error, nb::handle key, Py_ssize_t position, nb::handle item) {
  nb::object item_type = type_name(Py_TYPE(item.ptr()));
  nb::object owner = key.is_none() ? checked(PyUnicode_FromString("the result"))
                                    : shown(key, type_name(Py_TYPE(key.ptr())));
  nb::object note = checked(PyUnicode_FromFormat(
      "entry %zd of %U is %U (%U), a type the engine does not take", position, owner.ptr(),
      shown(item, item_type).ptr(), item_type.ptr()));
  checked(PyObject_CallMethod(error.ptr(), "add_note", "O", note.ptr()));
}

} // namespace tamblix::boundary

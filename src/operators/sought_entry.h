// The bytes of the entries of a typed array that equal one value, as the
// host's set of the array's entries finds it: the set holds NumPy's scalars of
// the entries, and a value is found where one of them hashes as it does and
// compares equal to it.
#pragma once

#include <optional>
#include <string>

#include <nanobind/nanobind.h>

#include "common/numpy.h"

namespace tamblix::operators {

namespace nb = nanobind;

// A number as the set's comparisons see it: its value as an integer where it
// is one within [-2**63, 2**64), and as a double where one holds it exactly.
// A host int or float is weak to NumPy: converted to the entries' own type
// before a comparison, where a NumPy scalar promotes with them.
struct Number {
  std::optional<__int128> integer;
  std::optional<double> real;
  bool host_int = false;
  bool host_float = false;
};

// The number an exact host bool, int or float, or one of NumPy's own scalars
// of those kinds up to 64 bits, holds; nothing for any other value.  Runs no
// Python code.
std::optional<Number> number_of(PyObject *value);

// An exact host int's value where it lies within [-2**63, 2**64).
std::optional<__int128> integer_of(PyObject *integer);

struct SoughtEntry {
  enum class Outcome {
    declined, // the set's own answer is needed
    absent,   // no entry of the type can equal the value
    bytes,    // an entry equals the value exactly when it holds `bytes`
  };
  Outcome outcome = Outcome::declined;
  // The leading bytes of an equal entry as stored, in the array's byte order;
  // the rest of it, to the entries' width, is zero (a text's NUL padding).
  std::string bytes;
  // Bits of an entry that equality ignores, as stored (the sign of a float's
  // zero); empty where there are none.
  std::string ignored;
  // The value is true among booleans: every entry but a zero byte equals it.
  bool any_other = false;
};

// Whether sought_entry answers anything but `declined` for some value among
// entries of element type `type` (a type number).
bool takes_entries_of(int type);

// What entries of element type `type` equal `value` (a host value, not an
// array).  Covers booleans, integers of every width, float16, float32 and
// float64, and `U` and `S` texts, in either byte order; values that are exact
// host or NumPy booleans, integers, floats up to 64 bits, texts and bytes, or
// None.  The answer is exact equality of the numbers, as the set's hash then
// equality give it; declined where NumPy's comparison of a hash-alike entry
// would round the value (a host int beyond 2**53, a host float beyond the
// largest float16 or float32), raise (a host int beyond int64 against
// booleans) or warn under the host's -b (bytes against texts, anything but
// bytes and None against bytes), and for every other type or value.  Runs no
// Python code.
SoughtEntry sought_entry(nb::handle value, PyArray_Descr *type);

} // namespace tamblix::operators

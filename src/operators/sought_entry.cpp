/*
 * Turns one host value and an array's element type into the exact bytes an equal entry would hold,
 * or into absent or declined, without running Python code. number_of first reduces a host or NumPy
 * scalar to a Number that carries both an integer view and an exact double view. sought_entry then
 * picks a branch by the array's type and hands the Number, text or bytes to the matching builder.
 * Each builder checks range and exactness before encoding, writes the result in the array's byte
 * order through stored, and puts bits that equality ignores, such as a zero's sign, in `ignored`.
 */
#include "operators/sought_entry.h"

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

namespace tamblix::operators {
namespace {

using Outcome = SoughtEntry::Outcome;

// The double that equals `integer` exactly, found by converting there and back: 2**53 + 1 rounds
// to 2**53 on the way and so gives nothing.
std::optional<double> exact_double(__int128 integer) {
  const double real = static_cast<double>(integer);
  if (static_cast<__int128>(real) == integer) return real;
  return std::nullopt;
}

std::optional<__int128> exact_integer(double real) {
  // The test is negated so that NaN, which fails both bounds, also gives nothing; 2**64 itself is
  // excluded, and 2.5 fails the truncation test.
  if (!(real >= -0x1p63 && real < 0x1p64) || std::trunc(real) != real) return std::nullopt;
  return static_cast<__int128>(real);
}

Number from_integer(__int128 integer) { return {integer, exact_double(integer)}; }

Number from_real(double real) { return {exact_integer(real), real}; }

// Decodes binary16 bits: 5 exponent bits, 10 fraction bits, with the implicit leading bit 0x400
// added for normal numbers. For 0x3c00 the exponent is 15 and the fraction 0, so the value is
// 0x400 * 2**(15 - 25) = 1.
double half_value(std::uint16_t bits) {
  const int exponent = (bits >> 10) & 0x1f;
  const int fraction = bits & 0x3ff;
  double magnitude;
  if (exponent == 0x1f)
    magnitude = fraction ? NAN : INFINITY;
  else if (exponent == 0)
    magnitude = std::ldexp(fraction, -24);
  else
    magnitude = std::ldexp(fraction + 0x400, exponent - 25);
  return bits & 0x8000 ? -magnitude : magnitude;
}

// The float16 that is exactly `real` (finite, not zero), if one is.
std::optional<std::uint16_t> exact_half(double real) {
  // The sign comes from the sign bit, so -inf keeps it; float_entry calls this only after ruling
  // out NaN and zero.
  const std::uint16_t sign = std::signbit(real) ? 0x8000 : 0;
  const double magnitude = std::fabs(real);
  if (std::isinf(real)) return static_cast<std::uint16_t>(sign | 0x7c00);
  if (magnitude > 65504.0) return std::nullopt;
  const int exponent = std::max(std::ilogb(magnitude), -14); // below 2**-14: subnormal
  const double steps = std::ldexp(magnitude, 10 - exponent);  // of the last place's size
  // Only a whole number of last-place steps is representable: 1.0 gives ilogb 0 and 1024 steps,
  // encoded as (0 + 15) << 10 | 0 = 0x3c00; 65504 gives exponent 15 and 2047 steps, 0x7bff; 2**-25
  // gives half a step and nothing.
  if (std::trunc(steps) != steps) return std::nullopt;
  const auto places = static_cast<std::uint16_t>(steps);
  if (places < 0x400) return static_cast<std::uint16_t>(sign | places); // subnormal
  return static_cast<std::uint16_t>(sign | (exponent + 15) << 10 | (places - 0x400));
}

// PyArray_ScalarAsCtype copies the scalar's value into `value`; C must match the scalar's type, as
// each call in number_of pairs them.
template <class C> C scalar_value(PyObject *scalar) {
  C value;
  PyArray_ScalarAsCtype(scalar, &value);
  return value;
}

// The bytes of `word` as they sit in the array's memory: native order, or reversed when the
// array's type is byte-swapped, so a swapped uint16 0x0102 is stored as 0x0201.
template <class Word> std::string stored(Word word, bool swapped) {
  if (swapped) {
    if constexpr (sizeof(Word) == 2) word = __builtin_bswap16(word);
    if constexpr (sizeof(Word) == 4) word = __builtin_bswap32(word);
    if constexpr (sizeof(Word) == 8) word = __builtin_bswap64(word);
  }
  std::string bytes(sizeof word, '\0');
  std::memcpy(bytes.data(), &word, sizeof word);
  return bytes;
}

// An `ignored` of zero means no bits are ignored and gives the empty string that SoughtEntry
// expects.
template <class Word> SoughtEntry entry_of(Word word, bool swapped, Word ignored = 0) {
  return {Outcome::bytes, stored(word, swapped), ignored ? stored(ignored, swapped) : ""};
}

SoughtEntry absent() { return {Outcome::absent, {}, {}}; }

// Booleans: NumPy reads every byte but zero as true.
SoughtEntry boolean_entry(const Number &number) {
  // Past int64 NumPy's comparison of a hash-alike entry raises OverflowError.
  if (number.host_int && !(number.integer && *number.integer <= INT64_MAX)) return {};
  // These compare the optional: a missing integer (0.5, NaN) equals neither 0 nor 1, so it falls
  // through to absent.
  if (number.integer == 0) return entry_of<std::uint8_t>(0, false);
  if (number.integer != 1) return absent();
  // True, 1 or 1.0 equals any nonzero byte, so the pattern is the zero byte and any_other asks for
  // every entry but that one.
  SoughtEntry sought = entry_of<std::uint8_t>(0, false);
  sought.any_other = true;
  return sought;
}

// Integers of `Word`'s width, signed or not: an integer within their range
// is stored in two's complement.
template <class Word>
SoughtEntry integer_entry(const Number &number, bool is_signed, bool swapped) {
  using Signed = std::make_signed_t<Word>;
  // The bounds are held in __int128 so that int64's minimum and uint64's maximum both compare
  // without overflow; for uint8 they are [0, 255], for int8 [-128, 127].
  const __int128 lowest = is_signed ? std::numeric_limits<Signed>::min() : 0;
  const __int128 highest =
      is_signed ? std::numeric_limits<Signed>::max() : std::numeric_limits<Word>::max();
  if (!number.integer || *number.integer < lowest || *number.integer > highest) return absent();
  // The cast keeps the low bits, which is two's complement: -1 in an int8 array is stored as 0xff.
  return entry_of(static_cast<Word>(*number.integer), swapped);
}

// Dispatches on the element size; a width other than 1, 2, 4 or 8 bytes is declined.
SoughtEntry integer_entry(const Number &number, int type, npy_intp size, bool swapped) {
  const bool is_signed = PyTypeNum_ISSIGNED(type);
  switch (size) {
  case 1:
    return integer_entry<std::uint8_t>(number, is_signed, swapped);
  case 2:
    return integer_entry<std::uint16_t>(number, is_signed, swapped);
  case 4:
    return integer_entry<std::uint32_t>(number, is_signed, swapped);
  case 8:
    return integer_entry<std::uint64_t>(number, is_signed, swapped);
  default:
    return {};
  }
}

// A weak number beyond these is rounded, or overflows, when NumPy converts it
// to the entries' type, and may then equal a hash-alike entry it differs from
// (314159, hash(inf), as a float16 is inf).
constexpr double HOST_INT_LIMIT = 0x1p53, HALF_LIMIT = 65504.0;

SoughtEntry float_entry(const Number &number, int type, bool swapped) {
  const double largest = type == NPY_HALF ? HALF_LIMIT : type == NPY_FLOAT ? FLT_MAX : DBL_MAX;
  // Host ints past 2**53 or past the type's largest value are declined: 70000 against float16 and
  // 2**53 + 1 against float64 both are.
  if (number.host_int &&
      !(number.integer && std::abs(static_cast<double>(*number.integer)) <=
                              std::min(HOST_INT_LIMIT, largest)))
    return {};
  // Host infinity is kept: it converts to infinity and compares exactly.
  if (number.host_float && std::isfinite(*number.real) && std::fabs(*number.real) > largest)
    return {};
  // A NumPy uint64 scalar with no exact double, or NaN, which equals nothing, can match no entry.
  if (!number.real || std::isnan(*number.real)) return absent();
  const double real = *number.real;
  if (type == NPY_HALF) {
    // Both zeros compare equal, so the sign bit (0x8000, 0x80000000, bit 63) goes into `ignored`.
    if (real == 0) return entry_of<std::uint16_t>(0, swapped, 0x8000);
    const std::optional<std::uint16_t> bits = exact_half(real);
    return bits ? entry_of(*bits, swapped) : absent();
  }
  if (type == NPY_FLOAT) {
    if (real == 0) return entry_of<std::uint32_t>(0, swapped, 0x80000000u);
    // Only NumPy scalars get here, since host floats beyond FLT_MAX were declined above: 1e39 as a
    // float64 scalar has no float32 equal.
    if (std::isfinite(real) && std::fabs(real) > FLT_MAX) return absent();
    const auto single = static_cast<float>(real);
    // A double that float32 cannot hold, such as 0.1, changes on the cast and so matches nothing.
    if (single != real) return absent();
    std::uint32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    return entry_of(bits, swapped);
  }
  if (real == 0) return entry_of<std::uint64_t>(0, swapped, std::uint64_t{1} << 63);
  std::uint64_t bits;
  std::memcpy(&bits, &real, sizeof bits);
  return entry_of(bits, swapped);
}

// A text as an entry of `width` code points holds it: followed by NULs, which
// NumPy strips from an entry's end (so a text that ends in NUL equals none).
SoughtEntry text_entry(PyObject *text, npy_intp size, bool swapped) {
  // Entries of `U` arrays are UCS4 code points of four bytes each; an array of width 3 has size
  // 12.
  const auto width = static_cast<std::size_t>(size) / sizeof(char32_t);
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(text));
  const int kind = PyUnicode_KIND(text);
  const void *data = PyUnicode_DATA(text);
  if (length > width || (length > 0 && PyUnicode_READ(kind, data, length - 1) == 0))
    return absent();
  // Only the text's own code points are stored; the NUL padding after them is the zero tail that
  // SoughtEntry describes.
  SoughtEntry sought{Outcome::bytes, std::string(length * sizeof(char32_t), '\0'), {}};
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t point = PyUnicode_READ(kind, data, i);
    if (swapped) point = __builtin_bswap32(point);
    std::memcpy(sought.bytes.data() + i * sizeof point, &point, sizeof point);
  }
  return sought;
}

// `S` entries are single bytes, so byte order plays no part; as with texts, a trailing NUL or a
// length beyond the width means absent.
SoughtEntry bytes_entry(PyObject *bytes, npy_intp size) {
  const auto length = static_cast<std::size_t>(PyBytes_GET_SIZE(bytes));
  const char *data = PyBytes_AS_STRING(bytes);
  if (length > static_cast<std::size_t>(size) || (length > 0 && data[length - 1] == 0))
    return absent();
  return {Outcome::bytes, std::string(data, length), {}};
}

// Exact host str or NumPy's str_ scalar; is_bytes below takes exact bytes or NumPy's bytes_
// scalar.
bool is_text(PyObject *value) {
  return PyUnicode_CheckExact(value) || Py_TYPE(value) == &PyUnicodeArrType_Type;
}
bool is_bytes(PyObject *value) {
  return PyBytes_CheckExact(value) || Py_TYPE(value) == &PyStringArrType_Type;
}

} // namespace

// Reads a signed 64-bit value first and, past int64, an unsigned one: 2**63 overflows by 1 and is
// read as unsigned, -2**63 - 1 overflows by -1 and gives nothing, and 2**64 fails both.
std::optional<__int128> integer_of(PyObject *integer) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(integer, &overflow);
  if (!overflow) return value;
  if (overflow < 0) return std::nullopt;
  const unsigned long long above = PyLong_AsUnsignedLongLong(integer);
  if (!PyErr_Occurred()) return above;
  PyErr_Clear(); // beyond 64 bits
  return std::nullopt;
}

std::optional<Number> number_of(PyObject *value) {
  // A bool counts as 0 or 1 without the host_int flag, so no weak-int limits of boolean_entry or
  // float_entry apply to it.
  if (PyBool_Check(value)) return from_integer(value == Py_True);
  if (PyLong_CheckExact(value)) {
    const std::optional<__int128> integer = integer_of(value);
    Number number = integer ? from_integer(*integer) : Number{};
    // The flag is set even when the int is out of range and has no integer view, so the builders
    // decline it rather than call it absent.
    number.host_int = true;
    return number;
  }
  if (PyFloat_CheckExact(value)) {
    Number number = from_real(PyFloat_AS_DOUBLE(value));
    number.host_float = true;
    return number;
  }
  // Only NumPy's own scalar types pass; any other scalar, such as a long double or complex one,
  // gets nothing at the end.
  if (!PyArray_CheckAnyScalarExact(value)) return std::nullopt;
  if (PyArray_IsScalar(value, Bool)) return from_integer(PyArrayScalar_VAL(value, Bool) != 0);
  if (PyArray_IsScalar(value, Byte)) return from_integer(scalar_value<npy_byte>(value));
  if (PyArray_IsScalar(value, Short)) return from_integer(scalar_value<npy_short>(value));
  if (PyArray_IsScalar(value, Int)) return from_integer(scalar_value<npy_int>(value));
  if (PyArray_IsScalar(value, Long)) return from_integer(scalar_value<npy_long>(value));
  if (PyArray_IsScalar(value, LongLong)) return from_integer(scalar_value<npy_longlong>(value));
  if (PyArray_IsScalar(value, UByte)) return from_integer(scalar_value<npy_ubyte>(value));
  if (PyArray_IsScalar(value, UShort)) return from_integer(scalar_value<npy_ushort>(value));
  if (PyArray_IsScalar(value, UInt)) return from_integer(scalar_value<npy_uint>(value));
  if (PyArray_IsScalar(value, ULong)) return from_integer(scalar_value<npy_ulong>(value));
  if (PyArray_IsScalar(value, ULongLong)) return from_integer(scalar_value<npy_ulonglong>(value));
  // float16 scalars hold raw bits, decoded here; every float16 value is exact as a double.
  if (PyArray_IsScalar(value, Half)) return from_real(half_value(scalar_value<npy_half>(value)));
  if (PyArray_IsScalar(value, Float)) return from_real(scalar_value<npy_float>(value));
  if (PyArray_IsScalar(value, Double)) return from_real(scalar_value<npy_double>(value));
  return std::nullopt;
}

bool takes_entries_of(int type) {
  return type == NPY_BOOL || PyTypeNum_ISINTEGER(type) || type == NPY_HALF || type == NPY_FLOAT ||
         type == NPY_DOUBLE || type == NPY_UNICODE || type == NPY_STRING;
}

SoughtEntry sought_entry(nb::handle handle, PyArray_Descr *type) {
  PyObject *value = handle.ptr();
  const int number = type->type_num;
  const npy_intp size = PyDataType_ELSIZE(type);
  // NumPy's descriptor tells whether entries are in native byte order; stored reverses each word
  // when they are not.
  const bool swapped = !PyDataType_ISNOTSWAPPED(type);
  // Texts and bytes never equal numbers, nor None anything but None; bytes
  // compared with texts, or with host ints, warn under the host's -b.
  if (number == NPY_UNICODE) {
    if (is_text(value)) return text_entry(value, size, swapped);
    // Among texts, bytes are declined because they warn under -b, None and numbers are absent, and
    // any other value is declined.
    return is_bytes(value) || !(value == Py_None || number_of(value)) ? SoughtEntry{} : absent();
  }
  if (number == NPY_STRING) {
    if (is_bytes(value)) return bytes_entry(value, size);
    // Among bytes, None is absent and everything else is declined, since a text would warn.
    return value == Py_None ? absent() : SoughtEntry{};
  }
  if (!takes_entries_of(number)) return {};
  const std::optional<Number> sought = number_of(value);
  // For a value that is no number, None, a text or bytes can equal no number and is absent; any
  // other object is declined.
  if (!sought)
    return value == Py_None || is_text(value) || is_bytes(value) ? absent() : SoughtEntry{};
  // Past this point only booleans, integers and the three float types remain, because
  // takes_entries_of let nothing else through.
  if (number == NPY_BOOL) return boolean_entry(*sought);
  if (PyTypeNum_ISINTEGER(number)) return integer_entry(*sought, number, size, swapped);
  return float_entry(*sought, number, swapped);
}

} // namespace tamblix::operators

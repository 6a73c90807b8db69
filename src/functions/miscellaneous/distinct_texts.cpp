#include "functions/miscellaneous/distinct_texts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/array_layout.h"
#include "common/interrupts.h"
#include "common/keyed_hash.h"
#include "common/keyed_table.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/trailing_nuls.h"
#include "framework/coercion.h"
#include "framework/descriptor.h"
#include "functions/miscellaneous/misc_support.h"

namespace tamblix::functions::miscellaneous {
namespace {

// Whether the cast of the distinct entries gives back their texts: the string
// module's cast_string and NumPy's array are their own.  Runs Python code (the
// look-ups).
bool cast_is_own() {
  nb::object cast = misc_global("string").attr("func_cast_string");
  const framework::NativeFunction *native = framework::as_native_function(cast);
  return native && std::strcmp(native->descriptor().name, "cast_string") == 0 &&
         framework::numpy_function_is_original("array");
}

// An exact host text as a set's key: its code points as the host keeps them,
// `kind` bytes each.  Two texts are equal when their kinds are (the host keeps
// every text in the narrowest kind that holds it) and their bytes are; the
// kind is folded into the hash, so texts of one byte string in two kinds do
// not share it.
struct HostText {
  const void *data = nullptr;
  std::size_t length = 0;
  int kind = 0;
  std::uint64_t hash = 0;

  HostText() = default;
  HostText(PyObject *text, const HashKey &key)
      : data(PyUnicode_DATA(text)), length(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text))),
        kind(static_cast<int>(PyUnicode_KIND(text))),
        hash(keyed_bytes_hash(data, length * kind, key) ^ static_cast<std::uint64_t>(kind)) {}

  std::string_view bytes() const {
    return {static_cast<const char *>(data), length * static_cast<std::size_t>(kind)};
  }
  bool operator==(const HostText &other) const {
    return hash == other.hash && kind == other.kind && bytes() == other.bytes();
  }
  bool operator<(const HostText &other) const {
    return kind != other.kind ? kind < other.kind : bytes() < other.bytes();
  }
  struct Stored {
    std::uint64_t operator()(const HostText &text) const { return text.hash; }
  };
};

// What a comparison with the text reads, for the set's count of its work.
std::size_t key_bytes(const HostText &text) {
  return text.bytes().size();
}

// The host's last code point.
constexpr Py_UCS4 LAST_CODE_POINT = 0x10FFFF;

// A piece of the joined text: `length` code points of `kind` bytes each.
struct Part {
  const void *data = nullptr;
  std::size_t length = 0;
  int kind = 4;
};

// The distinct texts in order of first appearance, and the largest code point
// among them (at most: for the joined text's kind).
struct DistinctTexts {
  std::vector<Part> parts;
  std::vector<nb::object> owners; // the host texts that parts lie in
  Py_UCS4 max_char = 0;
};

// Polls counting `work` units; false when the poll let other code run and
// `unchanged` finds the array changed.
class PolledReading {
public:
  bool polled(std::int32_t work, const ArrayLayout &read, PyArrayObject *array) {
    poll_interrupts(work);
    if (checks_ == interrupt_checks_made()) return true;
    checks_ = interrupt_checks_made();
    return read.holds(array);
  }

private:
  std::uint64_t checks_ = interrupt_checks_made();
};

// Whether a row gave a key, was left out (none) or ends the native path.
enum class Row { key, none, declined };

constexpr npy_intp ROWS_PER_PIECE = 16;

// The rows of `read` (one dimension), a piece at a time: key_of(entry, j, key,
// bytes) makes the key of the piece's row j (its slot fetched once the set has
// outgrown the cache) and counts the bytes it read, then each is inserted,
// first(j, key) called for the rows whose key is new.  A poll after each piece counts the probes and
// the bytes read; false when a row is declined or the array changed.
template <class Key, class KeyOf, class First>
bool each_first(const ArrayLayout &read, PyArrayObject *array, KeyOf key_of, First first) {
  KeyedSet<Key, typename Key::Stored> seen;
  PolledReading reading;
  Key keys[ROWS_PER_PIECE];
  Row rows[ROWS_PER_PIECE];
  const npy_intp n = read.extent(0);
  for (npy_intp start = 0; start < n; start += ROWS_PER_PIECE) {
    const npy_intp count = std::min(ROWS_PER_PIECE, n - start);
    const bool fetch = seen.size() >= KEYS_PAST_THE_CACHE;
    std::size_t bytes = 0;
    for (npy_intp j = 0; j < count; ++j) {
      rows[j] = key_of(read.data() + (start + j) * read.stride(0), j, keys[j], bytes);
      if (rows[j] == Row::declined) return false;
      if (fetch && rows[j] == Row::key) seen.prefetch(keys[j]);
    }
    for (npy_intp j = 0; j < count; ++j)
      if (rows[j] == Row::key && seen.insert(keys[j])) first(j, keys[j]);
    if (!reading.polled(ROWS_PER_PIECE / PROBES_PER_UNIT + units_of_bytes(2 * bytes), read, array))
      return false;
  }
  return true;
}

// The distinct texts of a text array, read where they lie: the parts point
// into the array.
bool distinct_in_column(const ArrayLayout &read, PyArrayObject *array, DistinctTexts &texts) {
  const std::size_t width = static_cast<std::size_t>(PyDataType_ELSIZE(read.descr())) / 4;
  const HashKey &key = process_hash_key();
  return each_first<HashedText>(
      read, array,
      [&](const char *entry, npy_intp, HashedText &text, std::size_t &bytes) {
        const auto *points = reinterpret_cast<const char32_t *>(entry);
        text = HashedText(points, length_without_nuls_filled_first(points, width), key);
        bytes += width * sizeof(char32_t);
        return Row::key;
      },
      [&](npy_intp, const HashedText &text) {
        texts.parts.push_back({text.text, text.length, 4});
        for (std::size_t i = 0; i < text.length; ++i)
          texts.max_char = std::max<Py_UCS4>(texts.max_char, text.text[i]);
      });
}

// The distinct texts of an array of exact host texts and none, each kept
// with a reference of its own (a table's growth polls, and code run then may
// replace an entry).
bool distinct_in_objects(const ArrayLayout &read, PyArrayObject *array, DistinctTexts &texts) {
  const HashKey &key = process_hash_key();
  nb::object held[ROWS_PER_PIECE]; // the texts of the piece being inserted
  return each_first<HostText>(
      read, array,
      [&](const char *entry, npy_intp j, HostText &text, std::size_t &bytes) {
        PyObject *item = *reinterpret_cast<PyObject *const *>(entry);
        if (!item || item == Py_None) return Row::none;
        if (!PyUnicode_CheckExact(item)) return Row::declined;
        held[j] = nb::borrow(item);
        text = HostText(item, key);
        bytes += text.bytes().size();
        return Row::key;
      },
      [&](npy_intp j, const HostText &text) {
        PyObject *item = held[j].ptr();
        texts.parts.push_back({text.data, length_without_nuls(item), text.kind});
        texts.max_char = std::max<Py_UCS4>(texts.max_char, PyUnicode_MAX_CHAR_VALUE(item));
        texts.owners.push_back(std::move(held[j]));
      });
}

template <class From, class To> void copy_points(const void *from, To *to, std::size_t length) {
  const auto *points = static_cast<const From *>(from);
  if constexpr (std::is_same_v<From, To>) {
    std::memcpy(to, points, length * sizeof(To));
  } else {
    for (std::size_t i = 0; i < length; ++i)
      to[i] = static_cast<To>(points[i]);
  }
}

// Writes `part` at `to`, in the kind of `To` (which holds its code points).
template <class To> void write_part(const Part &part, To *to) {
  if (part.kind == 1) {
    copy_points<Py_UCS1>(part.data, to, part.length);
  } else if (part.kind == 2) {
    copy_points<Py_UCS2>(part.data, to, part.length);
  } else {
    copy_points<Py_UCS4>(part.data, to, part.length);
  }
}

// The parts joined by `separator` into `out` (code points of `To`), with a poll
// as the bytes add up; false when the array the parts lie in changed.
template <class To>
bool write_joined(const DistinctTexts &texts, const Part &separator, To *out,
                  const ArrayLayout &read, PyArrayObject *array) {
  PolledReading reading;
  std::size_t at = 0, written = 0;
  for (std::size_t i = 0; i < texts.parts.size(); ++i) {
    if (i > 0) {
      write_part(separator, out + at);
      at += separator.length;
    }
    write_part(texts.parts[i], out + at);
    at += texts.parts[i].length;
    if ((i + 1) % ROWS_PER_PIECE == 0 || at - written >= BYTES_PER_UNIT) {
      if (!reading.polled(1 + units_of_bytes((at - written) * sizeof(To)), read, array))
        return false;
      written = at;
    }
  }
  return true;
}

// The joined text, checked against the ceiling before it is made; an empty
// object when the array the parts lie in changed meanwhile, or a part holds a
// code point the host has not.
nb::object joined(const DistinctTexts &texts, nb::handle separator, nb::handle arr,
                  nb::handle delimiter, const ArrayLayout &read, PyArrayObject *array) {
  if (texts.parts.empty()) return nb::str("-");
  const Part between{PyUnicode_DATA(separator.ptr()),
                     static_cast<std::size_t>(PyUnicode_GET_LENGTH(separator.ptr())),
                     static_cast<int>(PyUnicode_KIND(separator.ptr()))};
  ValueSize length = size_product(static_cast<ValueSize>(texts.parts.size()) - 1,
                                  static_cast<ValueSize>(between.length));
  for (const Part &part : texts.parts)
    length += part.length;
  check_size_made_from(length, {arr, delimiter});
  // The host keeps a text in the narrowest kind that holds it: the separator
  // counts only where it stands.  A code point past the host's last one (a text
  // array may hold any four bytes) is declined: NumPy's texts and the host's
  // join carry it into the joined text.
  Py_UCS4 max_char = texts.max_char;
  if (max_char > LAST_CODE_POINT) return nb::object();
  if (texts.parts.size() > 1)
    max_char = std::max(max_char, PyUnicode_MAX_CHAR_VALUE(separator.ptr()));
  nb::object result = checked(PyUnicode_New(static_cast<Py_ssize_t>(length), max_char));
  bool written;
  switch (PyUnicode_KIND(result.ptr())) {
  case PyUnicode_1BYTE_KIND:
    written = write_joined(texts, between, PyUnicode_1BYTE_DATA(result.ptr()), read, array);
    break;
  case PyUnicode_2BYTE_KIND:
    written = write_joined(texts, between, PyUnicode_2BYTE_DATA(result.ptr()), read, array);
    break;
  default:
    written = write_joined(texts, between, PyUnicode_4BYTE_DATA(result.ptr()), read, array);
    break;
  }
  return written ? result : nb::object();
}

// A one-dimensional array whose rows the native path reads: texts of the
// machine's byte order, aligned, or general objects.
bool is_column(const ArrayLayout &read, PyArrayObject *array) {
  if (read.dims() != 1) return false;
  const PyArray_Descr *descr = read.descr();
  if (descr->type_num == NPY_OBJECT) return true;
  return descr->type_num == NPY_UNICODE && PyArray_ISNBO(descr->byteorder) &&
         PyArray_ISALIGNED(array);
}

} // namespace

nb::object joined_distinct_texts(nb::handle arr, nb::handle delimiter) {
  if (!PyUnicode_CheckExact(delimiter.ptr()) || !PyArray_CheckExact(arr.ptr())) return nb::object();
  auto *array = reinterpret_cast<PyArrayObject *>(arr.ptr());
  if (!is_column(ArrayLayout(array), array) || !cast_is_own()) return nb::object();
  nb::object separator = checked(PyUnicode_Concat(delimiter.ptr(), nb::str(" ").ptr()));
  // Read once, after the calls above, which may have let other code run.
  const ArrayLayout read(array);
  if (!is_column(read, array)) return nb::object();
  DistinctTexts texts;
  const bool read_whole = read.descr()->type_num == NPY_UNICODE
                              ? distinct_in_column(read, array, texts)
                              : distinct_in_objects(read, array, texts);
  if (!read_whole) return nb::object();
  return joined(texts, separator, arr, delimiter, read, array);
}

} // namespace tamblix::functions::miscellaneous

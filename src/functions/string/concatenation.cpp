// str_concat: values joined into one text, or arrays joined row by row.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "common/held_array.h"
#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/elementwise.h"
#include "framework/errors.h"
#include "framework/families.h"
#include "functions/string/fixed_width_text.h"
#include "functions/string/string_support.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The text of one value: none is the empty text, anything else str(value).
// Runs Python code.
std::u32string piece_of(nb::handle value) {
  if (value.is_none()) return {};
  return code_points(host_text(value), false);
}

// Every run of consecutive copies of `delimiter` (not empty) made one copy, as
// re.sub("(?:" + re.escape(delimiter) + ")+", <delimiter, literally>, text) does.
std::u32string collapsed(const std::u32string &text, const std::u32string &delimiter) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t found = text.find(delimiter, i);
    if (found == std::u32string::npos) break;
    out.append(text, i, found - i);
    out += delimiter;
    i = found + delimiter.size();
    while (text.compare(i, delimiter.size(), delimiter) == 0) i += delimiter.size();
  }
  out.append(text, i, std::u32string::npos);
  return out;
}

// re.sub(r"\s+", " ", text).strip(): the words of the text (white space by the
// host's str.isspace, which is also what \s matches) joined by one blank.
std::u32string sanitized(const std::u32string &text) {
  std::u32string out;
  std::size_t i = 0;
  const auto space = [](char32_t c) { return Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(c)); };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) {
      if (!out.empty()) out += U' ';
      out.append(text, start, i - start);
    }
  }
  return out;
}

bool starts_with(const std::u32string &text, const std::u32string &prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::u32string &text, const std::u32string &suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The common length of the array arguments: -1 when there is none.
npy_intp rows_of(nb::handle values) {
  std::set<Py_ssize_t> lengths;
  for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(values.ptr()); ++k) {
    PyObject *value = PyTuple_GET_ITEM(values.ptr(), k);
    if (!PyArray_Check(value)) continue;
    const Py_ssize_t length = PyObject_Size(value);
    if (length < 0) throw nb::python_error();
    lengths.insert(length);
  }
  if (lengths.size() > 1)
    framework::raise_error(PyExc_ValueError,
                           "All array arguments must have the same length for concatenation.");
  return lengths.empty() ? -1 : *lengths.begin();
}

// The values with every exact array a view of our own (common/held_array.h).
nb::object with_own_views(nb::handle values) {
  const Py_ssize_t count = PyTuple_GET_SIZE(values.ptr());
  nb::object owned = checked(PyTuple_New(count));
  for (Py_ssize_t k = 0; k < count; ++k) {
    nb::object own = private_view(PyTuple_GET_ITEM(values.ptr(), k));
    PyTuple_SET_ITEM(owned.ptr(), k, own.release().ptr());
  }
  return owned;
}

// Whether the memory of the array `given` still holds all that `view`, a view
// of it, reads: false once a resize without NumPy's reference check has moved
// or shrunk it, which leaves every view of the array reading memory that is no
// longer the array's.  Reshaping, retyping or restriding an array keeps its
// bytes where they are and as many of them.
bool holds_view(nb::handle given, nb::handle view) {
  auto *array = reinterpret_cast<PyArrayObject *>(given.ptr());
  auto *viewed = reinterpret_cast<PyArrayObject *>(view.ptr());
  return PyArray_BYTES(array) == PyArray_BYTES(viewed) &&
         PyArray_NBYTES(array) >= PyArray_NBYTES(viewed);
}

class Concatenation {
public:
  Concatenation(nb::handle values, nb::handle delimiter, bool sanitize)
      : given_(nb::borrow(values)), values_(given_), sanitize_(sanitize) {
    const Py_ssize_t count = PyTuple_GET_SIZE(values.ptr());
    pieces_.resize(static_cast<std::size_t>(count));
    known_.assign(static_cast<std::size_t>(count), false);
    if (!PyUnicode_Check(delimiter.ptr())) {
      // The host's own failure of a join on what is no text.
      delimiter.attr("join")(nb::list());
      framework::raise_type_error("The delimiter must be a string.");
    }
    delimiter_ = code_points(delimiter, false);
  }

  // No delimiter and no clean-up: the row is its pieces, one after the other.
  bool plain() const { return delimiter_.empty() && !sanitize_; }

  // Reads the arrays from views of our own from now on, of the arrays as they
  // are now (with_own_views); their common length.
  npy_intp read_from_own_views() {
    values_ = with_own_views(given_);
    return rows_of(values_);
  }

  // The row of position `row` (or the whole text when `row` is negative).
  std::u32string text(npy_intp row) {
    std::u32string joined;
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
      nb::handle value = PyTuple_GET_ITEM(values_.ptr(), static_cast<Py_ssize_t>(k));
      std::u32string element;
      Text piece;
      if (row >= 0 && PyArray_Check(value.ptr())) {
        // Converting other values runs Python code: once it has resized an
        // array without NumPy's reference check, the array is indexed as the
        // host indexes it.
        nb::handle given = PyTuple_GET_ITEM(given_.ptr(), static_cast<Py_ssize_t>(k));
        nb::handle array = holds_view(given, value) ? value : given;
        const TextColumn column(array);
        if (column.valid() && row < column.size()) {
          piece = column[row];
        } else {
          element = piece_of(checked(PySequence_GetItem(array.ptr(), row)));
          piece = element;
        }
      } else {
        if (!known_[k]) pieces_[k] = piece_of(value);
        known_[k] = true;
        piece = pieces_[k];
      }
      if (k) joined += delimiter_;
      check_value_size(size_sum(joined.size(), piece.size()));
      joined += piece;
    }
    if (!delimiter_.empty()) {
      joined = collapsed(joined, delimiter_);
      if (row >= 0 && starts_with(joined, delimiter_)) joined.erase(0, delimiter_.size());
      if (row >= 0 && ends_with(joined, delimiter_))
        joined.erase(joined.size() - delimiter_.size());
    }
    return sanitize_ ? sanitized(joined) : joined;
  }

private:
  nb::object given_;  // the values given
  nb::object values_; // the same, or with views of their arrays
  bool sanitize_;
  std::vector<std::u32string> pieces_; // single values, converted once
  std::vector<bool> known_;
  std::u32string delimiter_;
};

// The lengths plain_rows keeps on the stack.
constexpr std::size_t FEW_LENGTHS = 64;

// Rows made of text arrays and single texts (or none) with no delimiter and no
// clean-up: the pieces copied straight into the result, which runs no Python
// code; nothing to decline any other value.
std::optional<nb::object> plain_rows(nb::handle values, npy_intp rows) {
  std::vector<TextColumn> columns;
  std::u32string fixed; // the single texts, in order: the same on every row
  std::vector<std::pair<std::size_t, std::size_t>> layout; // (column or npos, text offset)
  for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(values.ptr()); ++k) {
    nb::handle value = PyTuple_GET_ITEM(values.ptr(), k);
    TextColumn column(value);
    if (column.valid() && column.size() == rows) {
      layout.emplace_back(columns.size(), 0);
      columns.push_back(column);
    } else if (value.is_none() || is_plain_text(value)) {
      if (!value.is_none()) fixed += code_points(value, false);
      layout.emplace_back(std::u32string::npos, fixed.size());
    } else {
      return std::nullopt;
    }
  }
  // The length of each column's text of each row, found once for both passes
  // (NumPy's texts hold fewer than 2^31 code points); a few rows keep them
  // here, where a heap block would cost more than finding them.
  const std::size_t counted = static_cast<std::size_t>(rows) * columns.size();
  std::uint32_t few[FEW_LENGTHS];
  std::vector<std::uint32_t> many(counted <= FEW_LENGTHS ? 0 : counted);
  std::uint32_t *const lengths = counted <= FEW_LENGTHS ? few : many.data();
  std::int64_t width = 0;
  for (npy_intp i = 0, at = 0; i < rows; ++i) {
    std::int64_t length = static_cast<std::int64_t>(fixed.size());
    for (const TextColumn &column : columns) {
      const std::size_t size = column[i].size();
      lengths[at++] = static_cast<std::uint32_t>(size);
      length += static_cast<std::int64_t>(size);
    }
    width = std::max(width, length);
  }
  nb::object out = new_text_array(rows, width);
  const std::size_t kept = static_cast<std::size_t>(std::max<std::int64_t>(width, 1));
  auto *bytes = reinterpret_cast<char32_t *>(PyArray_BYTES(reinterpret_cast<PyArrayObject *>(out.ptr())));
  for (npy_intp i = 0; i < rows; ++i) {
    char32_t *row = bytes + i * kept;
    const std::uint32_t *length = lengths + i * columns.size();
    std::size_t single = 0; // where the next single text begins in `fixed`
    for (const auto &[column, end] : layout) {
      const Text piece = column == std::u32string::npos
                             ? Text(fixed).substr(single, end - single)
                             : Text(columns[column].raw(i), length[column]);
      if (column == std::u32string::npos) single = end;
      row = std::copy(piece.begin(), piece.end(), row);
    }
  }
  return out;
}

nb::object str_concat_body(Arguments args) {
  npy_intp rows = rows_of(args[0]);
  Concatenation concatenation(args[0], args[1], truth(args[2]));
  if (rows < 0) return host_text_of(concatenation.text(-1));
  if (rows == 0) return framework::empty_float_array();
  if (concatenation.plain()) {
    if (std::optional<nb::object> done = plain_rows(args[0], rows)) return *done;
  }
  // Rows one by one: converting a value between them runs Python code, which
  // may reshape or retype an array given.
  rows = concatenation.read_from_own_views();
  std::vector<std::u32string> texts(static_cast<std::size_t>(rows));
  std::int64_t width = 0;
  for (npy_intp i = 0; i < rows; ++i) {
    texts[i] = concatenation.text(i);
    width = std::max<std::int64_t>(width, static_cast<std::int64_t>(texts[i].size()));
    // The rows held so far never exceed the array they will fill.
    check_value_size(size_product(rows, width));
  }
  nb::object out = new_text_array(rows, width);
  for (npy_intp i = 0; i < rows; ++i)
    store_text(out, i, texts[i]);
  return out;
}

const framework::FunctionDescriptor CONCATENATION_FUNCTIONS[] = {
    {"str_concat",
     {framework::var_positional("args"), framework::keyword_only("delimiter", Default::text("")),
      framework::keyword_only("sanitize_whitespace", Default::boolean(false))},
     Apply::whole_value,
     str_concat_body,
     "Concatenates multiple arguments into a single string, with optional joining string and "
     "whitespace sanitization."},
};

TAMBLIX_FORMULA_FAMILY(string, CONCATENATION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string

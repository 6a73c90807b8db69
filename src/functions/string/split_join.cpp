// split and join: texts cut into arrays of parts, and arrays glued into one text.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "functions/string/fixed_width_text.h"
#include "functions/string/string_support.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

// The code point of a code unit of a host text's storage (char for one byte,
// char16_t for two, char32_t for four).
template <class Char> constexpr Py_UCS4 code_point(Char unit) {
  return static_cast<Py_UCS4>(static_cast<std::make_unsigned_t<Char>>(unit));
}

// The host text type's split rules over code points: at every occurrence of
// `separator`, or at runs of white space when there is none; at most
// `max_split` cuts when it is not negative.  A text is cut in its own storage,
// one, two or four bytes a character, never copied whole.
class Splitter {
public:
  Splitter(std::optional<std::u32string> separator, Py_ssize_t max_split)
      : separator_(std::move(separator)), max_split_(max_split < 0 ? PY_SSIZE_T_MAX : max_split) {}

  // The parts of a host text (see row).
  nb::object row_of(nb::handle text) const {
    PyObject *t = text.ptr();
    const auto n = static_cast<std::size_t>(PyUnicode_GET_LENGTH(t));
    const void *data = PyUnicode_DATA(t);
    switch (PyUnicode_KIND(t)) {
    case PyUnicode_1BYTE_KIND:
      return row(std::string_view(static_cast<const char *>(data), n));
    case PyUnicode_2BYTE_KIND:
      return row(std::u16string_view(static_cast<const char16_t *>(data), n));
    default:
      return row(Text(static_cast<const char32_t *>(data), n));
    }
  }

  // The parts of `text` as an array (np.array of them; an empty float64 array
  // when there is none).  They are counted first, so that an array over the
  // ceiling is refused before anything is made of them.
  template <class Char> nb::object row(std::basic_string_view<Char> text) const {
    npy_intp count = 0;
    std::int64_t width = 0;
    each_part(text, [&](std::basic_string_view<Char> part) {
      ++count;
      width = std::max<std::int64_t>(width, static_cast<std::int64_t>(part.size()));
    });
    if (count == 0) return framework::empty_float_array();
    nb::object out = new_text_array(count, width, static_cast<ValueSize>(text.size()));
    auto *array = reinterpret_cast<PyArrayObject *>(out.ptr());
    npy_intp i = 0;
    each_part(text, [&](std::basic_string_view<Char> part) {
      auto *slot = static_cast<char32_t *>(PyArray_GETPTR1(array, i++));
      std::transform(part.begin(), part.end(), slot,
                     [](Char unit) { return static_cast<char32_t>(code_point(unit)); });
    });
    return out;
  }

private:
  // Calls `part` for each part of `text`, in order.
  template <class Char, class Part>
  void each_part(std::basic_string_view<Char> text, const Part &part) const {
    if (separator_) {
      by_separator(text, part);
    } else {
      by_white_space(text, part);
    }
  }

  template <class Char, class Part>
  void by_separator(std::basic_string_view<Char> text, const Part &part) const {
    // A separator holding a character that the text's storage cannot hold
    // never occurs in it.
    constexpr Py_UCS4 widest = std::numeric_limits<std::make_unsigned_t<Char>>::max();
    if (std::any_of(separator_->begin(), separator_->end(),
                    [](char32_t c) { return static_cast<Py_UCS4>(c) > widest; })) {
      part(text);
      return;
    }
    std::basic_string<Char> units(separator_->size(), Char());
    std::transform(separator_->begin(), separator_->end(), units.begin(),
                   [](char32_t c) { return static_cast<Char>(c); });
    const std::basic_string_view<Char> separator(units);
    std::size_t start = 0;
    for (Py_ssize_t cuts = 0; cuts < max_split_; ++cuts) {
      const std::size_t found = text.find(separator, start);
      if (found == std::basic_string_view<Char>::npos) break;
      part(text.substr(start, found - start));
      start = found + separator.size();
    }
    part(text.substr(start));
  }

  template <class Char> static bool space(Char unit) {
    return Py_UNICODE_ISSPACE(code_point(unit));
  }

  template <class Char, class Part>
  void by_white_space(std::basic_string_view<Char> text, const Part &part) const {
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (Py_ssize_t cuts = 0; cuts < max_split_; ++cuts) {
      while (i < n && space(text[i])) ++i;
      if (i == n) return;
      const std::size_t j = i++;
      while (i < n && !space(text[i])) ++i;
      part(text.substr(j, i - j));
    }
    while (i < n && space(text[i])) ++i;
    if (i < n) part(text.substr(i));
  }

  std::optional<std::u32string> separator_;
  Py_ssize_t max_split_;
};

// What split needs of its converted arguments, read when the first text is
// cut: an empty array is never split, so it meets none of their errors.
Splitter splitter_for(nb::handle separator, nb::handle max_split) {
  const Py_ssize_t most = PyLong_AsSsize_t(max_split.ptr());
  if (most == -1 && PyErr_Occurred()) throw nb::python_error();
  if (separator.is_none()) return Splitter(std::nullopt, most);
  if (PyUnicode_GET_LENGTH(separator.ptr()) == 0) {
    // The host's own refusal of an empty separator.
    checked(PyUnicode_Split(nb::str("").ptr(), separator.ptr(), -1));
  }
  return Splitter(code_points(separator, false), most);
}

nb::object split_body(Arguments args) {
  nb::object source = call_member("func_cast_string", {args[0], nb::str("")});
  nb::object separator = text_or(args[1], Py_None);
  nb::object max_split = framework::cast_int(args[2], nb::int_(-1));
  if (!PyArray_Check(source.ptr())) {
    return splitter_for(separator, max_split).row_of(source);
  }
  auto *array = reinterpret_cast<PyArrayObject *>(source.ptr());
  // Read before the rows are made, which may let other threads run.
  const TextColumn column(source);
  npy_intp n = column.valid() ? column.size() : PyArray_NDIM(array) ? PyArray_DIM(array, 0) : 0;
  nb::object rows = checked(PyArray_SimpleNew(1, &n, NPY_OBJECT));
  auto *out = reinterpret_cast<PyArrayObject *>(rows.ptr());
  std::optional<Splitter> splitter;
  for (npy_intp i = 0; i < n; ++i) {
    nb::object row;
    if (column.valid()) {
      if (!splitter) splitter = splitter_for(separator, max_split);
      row = splitter->row(column[i]);
    } else {
      // Rows of a two-dimensional source: the host's attribute error.
      nb::object entry = checked(PySequence_GetItem(source.ptr(), i));
      row = framework::cast_np_array(entry.attr("split")(separator, max_split));
    }
    PyObject **slot = static_cast<PyObject **>(PyArray_GETPTR1(out, i));
    Py_XSETREF(*slot, row.release().ptr());
  }
  return rows;
}

ValueSize joined_length(std::int64_t items, ValueSize characters, std::int64_t delimiter) {
  return items == 0 ? 0 : size_sum(characters, size_product(items - 1, delimiter));
}

nb::object join_body(Arguments args) {
  nb::object items = call_member("func_cast_string", {args[0], nb::str("")});
  nb::object delimiter = call_member("func_cast_string", {args[1], nb::str("")});
  if (!PyUnicode_Check(delimiter.ptr())) return delimiter.attr("join")(items);
  const std::int64_t between = PyUnicode_GET_LENGTH(delimiter.ptr());
  TextColumn column(items);
  if (!column.valid()) {
    if (PyUnicode_Check(items.ptr())) {
      const std::int64_t n = PyUnicode_GET_LENGTH(items.ptr());
      check_value_size(joined_length(n, n, between));
    }
    return checked(PyUnicode_Join(delimiter.ptr(), items.ptr()));
  }
  ValueSize characters = 0;
  for (npy_intp i = 0; i < column.size(); ++i)
    characters += column[i].size();
  check_value_size(joined_length(column.size(), characters, between));
  const std::u32string glue = code_points(delimiter, false);
  std::u32string joined;
  joined.reserve(static_cast<std::size_t>(joined_length(column.size(), characters, between)));
  for (npy_intp i = 0; i < column.size(); ++i) {
    if (i) joined += glue;
    joined += column[i];
  }
  return host_text_of(joined);
}

const framework::FunctionDescriptor SPLIT_JOIN_FUNCTIONS[] = {
    {"split",
     {{"source_string"}, {"separator", Default::none()}, {"max_split", Default::integer(-1)}},
     Apply::whole_value,
     split_body,
     "Split the input string into an array of substrings using the specified separator."},
    {"join",
     {{"arr"}, {"delimiter", Default::text(" ")}},
     Apply::whole_value,
     join_body,
     "Joins the elements of the input array into a single string using the specified "
     "delimiter."},
};

TAMBLIX_FORMULA_FAMILY(string, SPLIT_JOIN_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string

#include "functions/string/text_search.h"

#include <algorithm>

#include "common/array_layout.h"
#include "common/keyed_hash.h"
#include "common/numpy.h"
#include "common/python_calls.h"

namespace tamblix::functions::string {

namespace {

std::optional<std::int64_t> host_integer(nb::handle value) {
  if (!PyLong_Check(value.ptr())) return std::nullopt;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow) return std::nullopt;
  return v;
}

nb::object int64_scalar(std::int64_t value) {
  PyObject *scalar = PyArrayScalar_New(Int64);
  if (!scalar) throw nb::python_error();
  PyArrayScalar_ASSIGN(scalar, Int64, value);
  return nb::steal(scalar);
}

nb::object bool_scalar(bool value) {
  return nb::borrow(value ? PyArrayScalar_True : PyArrayScalar_False);
}

bool has_affix(Text text, const std::u32string &affix, bool ends) {
  if (affix.size() > text.size()) return false;
  const std::size_t at = ends ? text.size() - affix.size() : 0;
  return text.compare(at, affix.size(), affix) == 0;
}

// A one-dimensional object array of texts and none, answered text by text as
// NumPy reads the texts: an array of `Type` when no none stands in it, else an
// object array with none where none stood and host values elsewhere; nothing
// to decline any other value, or an array that another thread reshaped,
// retyped or filled with other than it held while the result was made.  Runs
// no Python code.
template <int Type, class Answer> nb::object over_object_texts(nb::handle source, Answer answer) {
  if (!PyArray_CheckExact(source.ptr())) return nb::object();
  auto *array = reinterpret_cast<PyArrayObject *>(source.ptr());
  if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_OBJECT) return nb::object();
  const ArrayLayout read(array);
  npy_intp n = read.extent(0);
  const auto entry = [&](npy_intp i) {
    return *reinterpret_cast<PyObject **>(read.data() + i * read.stride(0));
  };
  const auto none = [](PyObject *entry) { return !entry || entry == Py_None; };
  std::u32string points; // each text's code points in turn, in one room
  const auto text_of = [&](PyObject *text) {
    code_points_into(text, true, points);
    return Text(points);
  };
  bool any_none = false;
  for (npy_intp i = 0; i < n; ++i) {
    if (none(entry(i)))
      any_none = true;
    else if (!is_plain_text(entry(i)))
      return nb::object();
  }
  // Making the result may let another thread run: each entry is looked at
  // again as it is answered.
  nb::object out = checked(PyArray_SimpleNew(1, &n, any_none ? NPY_OBJECT : Type));
  if (!read.holds(array)) return nb::object();
  void *const data = PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr()));
  if (!any_none) {
    auto *values = static_cast<decltype(answer(Text())) *>(data);
    for (npy_intp i = 0; i < n; ++i) {
      PyObject *text = entry(i);
      if (none(text) || !is_plain_text(text)) return nb::object();
      values[i] = answer(text_of(text));
    }
    return out;
  }
  auto **slots = static_cast<PyObject **>(data);
  for (npy_intp i = 0; i < n; ++i) {
    PyObject *text = entry(i), *made;
    if (none(text)) {
      made = Py_NewRef(Py_None);
    } else if (!is_plain_text(text)) {
      return nb::object();
    } else if constexpr (Type == NPY_BOOL) {
      made = Py_NewRef(answer(text_of(text)) ? Py_True : Py_False);
    } else {
      made = checked(PyLong_FromLongLong(answer(text_of(text)))).release().ptr();
    }
    Py_XSETREF(slots[i], made);
  }
  return out;
}

} // namespace

std::optional<Range> range_of(nb::handle start, nb::handle end, bool none_start) {
  Range range;
  if (!(none_start && start.is_none())) {
    std::optional<std::int64_t> s = host_integer(start);
    if (!s) return std::nullopt;
    range.start = *s;
  }
  if (!end.is_none()) {
    range.end = host_integer(end);
    if (!range.end) return std::nullopt;
  }
  return range;
}

namespace {

// position's body, inlined into the loops over a column's texts.
__attribute__((always_inline)) inline std::int64_t found_at(Text text, const std::u32string &target,
                                                          const Range &range, bool last) {
  const std::int64_t n = static_cast<std::int64_t>(text.size());
  const std::int64_t m = static_cast<std::int64_t>(target.size());
  std::int64_t end = range.end.value_or(n);
  if (end > n) {
    end = n;
  } else if (end < 0) {
    end = std::max<std::int64_t>(end + n, 0);
  }
  std::int64_t start = range.start;
  if (start < 0) start = std::max<std::int64_t>(start + n, 0);
  if (start > end || end - start < m) return -1;
  if (m == 0) return last ? end : start;
  const char32_t *data = text.data();
  const char32_t first = target[0];
  const auto at = [&](std::int64_t p) {
    return data[p] == first &&
           std::char_traits<char32_t>::compare(data + p + 1, target.data() + 1, m - 1) == 0;
  };
  if (last) {
    for (std::int64_t p = end - m; p >= start; --p)
      if (at(p)) return p;
  } else {
    for (std::int64_t p = start; p <= end - m; ++p)
      if (at(p)) return p;
  }
  return -1;
}

} // namespace

std::int64_t position(Text text, const std::u32string &target, const Range &range, bool last) {
  return found_at(text, target, range, last);
}

nb::object numpy_find(nb::handle source, nb::handle target, nb::handle start, nb::handle end,
                      bool last) {
  if (!is_plain_text(target)) return nb::object();
  std::optional<Range> range = range_of(start, end, false);
  if (!range) return nb::object();
  // NumPy reads the target, as every text, without its trailing NULs.
  const std::u32string needle = code_points(target, true);
  if (is_plain_text(source))
    return int64_scalar(position(code_points(source, true), needle, *range, last));
  TextColumn column(source);
  if (!column.valid())
    return over_object_texts<NPY_INT64>(source, [&](Text text) -> std::int64_t {
      return found_at(text, needle, *range, last);
    });
  npy_intp n = column.size();
  nb::object out = checked(PyArray_SimpleNew(1, &n, NPY_INT64));
  auto *data = static_cast<std::int64_t *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  for (npy_intp i = 0; i < n; ++i)
    data[i] = found_at(column[i], needle, *range, last);
  return out;
}

namespace {

// Whether each text of the column begins with the affix.  The affix ends in no
// NUL, so a buffer that begins with it holds a text at least as long: no text
// length is needed.
void answer_prefix(const TextColumn &texts, const std::u32string &affix, npy_bool *data) {
  // A copy no store of an answer can touch: its fields stay in registers.
  const TextColumn column = texts;
  const std::size_t m = affix.size();
  if (m > column.width()) {
    std::fill_n(data, column.size(), NPY_FALSE);
    return;
  }
  const npy_intp n = column.size();
  const std::size_t bytes = m * sizeof(char32_t);
  // Compared whole, without a branch on where the texts first differ: which
  // texts match follows no pattern the processor could learn.
  for (npy_intp i = 0; i < n; ++i)
    data[i] = same_bytes(column.raw(i), affix.data(), bytes);
}

// Whether each text of the column ends with the affix.
void answer_suffix(const TextColumn &texts, const std::u32string &affix, npy_bool *data) {
  // A copy no store of an answer can touch: its fields stay in registers.
  const TextColumn column = texts;
  const std::size_t m = affix.size(), width = column.width();
  const npy_intp n = column.size();
  for (npy_intp i = 0; i < n; ++i) {
    const char32_t *text = column.raw(i);
    const std::size_t length = length_without_nuls(text, width);
    data[i] = m <= length &&
              std::char_traits<char32_t>::compare(text + length - m, affix.data(), m) == 0;
  }
}

} // namespace

nb::object numpy_affix(nb::handle source, nb::handle search, bool ends) {
  if (!is_plain_text(search)) return nb::object();
  const std::u32string affix = code_points(search, true);
  if (is_plain_text(source)) return bool_scalar(has_affix(code_points(source, true), affix, ends));
  TextColumn column(source);
  if (!column.valid())
    return over_object_texts<NPY_BOOL>(
        source, [&](Text text) -> npy_bool { return has_affix(text, affix, ends); });
  npy_intp n = column.size();
  nb::object out = checked(PyArray_SimpleNew(1, &n, NPY_BOOL));
  auto *data = static_cast<npy_bool *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  if (ends)
    answer_suffix(column, affix, data);
  else
    answer_prefix(column, affix, data);
  return out;
}

} // namespace tamblix::functions::string

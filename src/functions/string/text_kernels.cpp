#include "functions/string/text_kernels.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "common/code_points.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "common/sliced_copy.h"
#include "common/text_arrays.h"
#include "common/trailing_nuls.h"
#include "framework/coercion.h"
#include "framework/errors.h"
#include "functions/string/plain_text.h"

namespace tamblix::functions::string {
namespace {

constexpr std::size_t UCS4 = sizeof(Py_UCS4);

PyArrayObject *as_array(nb::handle array) {
  return reinterpret_cast<PyArrayObject *>(array.ptr());
}

// A host text array that the text wrapper would turn into the same texts.
bool is_host_text_array(nb::handle value) {
  if (!PyArray_CheckExact(value.ptr())) return false;
  PyArrayObject *arr = as_array(value);
  return PyArray_TYPE(arr) == NPY_UNICODE && PyArray_ISNOTSWAPPED(arr) &&
         PyArray_IS_C_CONTIGUOUS(arr) && PyArray_ISALIGNED(arr) && PyArray_NDIM(arr) >= 1;
}

// A host text array in the other byte order: read through its cast.
bool is_swapped_host_text_array(nb::handle value) {
  return PyArray_CheckExact(value.ptr()) && PyArray_TYPE(as_array(value)) == NPY_UNICODE &&
         PyArray_ISBYTESWAPPED(as_array(value)) && PyArray_NDIM(as_array(value)) >= 1;
}

// The texts as a native, C-contiguous text array: `texts` itself when it is
// one (the wrapper's own array or a host text array), else a new copy.
nb::object readable_texts(nb::handle texts) {
  PyArray_Descr *descr = PyArray_DescrNewByteorder(PyArray_DESCR(as_array(texts)), NPY_NATIVE);
  if (!descr) throw nb::python_error();
  return checked(
      PyArray_FromArray(as_array(texts), descr, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED));
}

// The texts of a text array made readable (readable_texts), and its shape,
// read at one moment.  The array may be the caller's own, which another
// thread may reshape or retype at any allocation from then on: its memory
// stays where it is, so the texts stay readable, and every result takes the
// shape read here.
class ReadTexts {
public:
  explicit ReadTexts(nb::handle given) : texts_(readable_texts(given)) {
    PyArrayObject *texts = as_array(texts_);
    // Read as the array was when readable_texts handed it back, which another
    // thread may have retyped already.
    if (PyArray_TYPE(texts) != NPY_UNICODE)
      framework::raise_error(PyExc_ValueError, "The text array changed while it was read.");
    rows_ = {static_cast<const Py_UCS4 *>(PyArray_DATA(texts)),
             static_cast<std::size_t>(PyArray_ITEMSIZE(texts)) / UCS4,
             static_cast<std::size_t>(PyArray_SIZE(texts))};
    dims_ = PyArray_NDIM(texts);
    std::copy_n(PyArray_DIMS(texts), dims_, extents_);
  }

  // What the results are made from.
  nb::handle array() const { return texts_; }
  int dims() const { return dims_; }
  const npy_intp *extents() const { return extents_; }
  const TextRows &rows() const { return rows_; }

private:
  nb::object texts_;
  TextRows rows_{nullptr, 0, 0};
  int dims_;
  npy_intp extents_[NPY_MAXDIMS];
};

template <class T> T *data_of(nb::handle array) {
  return static_cast<T *>(PyArray_DATA(as_array(array)));
}

// A new array of the shape of `texts` with `descr` (stolen); its storage is
// not initialised.  Allocating an array runs no Python code.
nb::object new_array_shaped_as(const ReadTexts &texts, PyArray_Descr *descr) {
  return checked(PyArray_NewFromDescr(&PyArray_Type, descr, texts.dims(),
                                      const_cast<npy_intp *>(texts.extents()), nullptr, nullptr, 0,
                                      nullptr));
}

// The text array of one element holding an exact str, as the wrapper makes it
// (trailing NULs become padding).
nb::object single_text(nb::handle str) {
  const Py_ssize_t size = PyUnicode_GET_LENGTH(str.ptr());
  npy_intp one = 1;
  nb::object texts = zeroed_text_array(1, &one, std::max<std::size_t>(size, 1));
  if (size > 0 && !PyUnicode_AsUCS4(str.ptr(), data_of<Py_UCS4>(texts), size, 0))
    throw nb::python_error();
  return texts;
}

constexpr std::size_t PREFETCH_AHEAD = 8;

// Thrown by a text form whose array had an entry replaced since it was read
// by something that is no text it can give (see TextForm::str).
struct FormChanged {};

[[noreturn]] __attribute__((noinline, cold)) void form_changed() {
  throw FormChanged();
}

// The texts of a non-empty one-dimensional object array whose entries are all
// plain texts or none (a null slot reads as none), as the wrapper's text form
// holds them: each text whole (its trailing NULs count towards the width, then
// read back as padding), "None" for none.  The texts are read from the array
// in place, borrowed: nothing that runs Python code may come between, and
// whatever may let another thread run (making a result array) is followed by
// reads that check each entry again.
class TextForm {
public:
  // The text form of `value`, or false for any other value.  `visit(i,
  // length, none)` is told the length of text `i` ("None" for none) without
  // its trailing NULs as it is read, for answers that need nothing else of it.
  template <class Visit> bool read(nb::handle value, const Visit &visit) {
    if (!is_object_column(value)) return false;
    PyArrayObject *arr = as_array(value);
    given_ = value;
    slots_ = PyArray_BYTES(arr);
    stride_ = PyArray_STRIDE(arr, 0);
    count_ = static_cast<std::size_t>(PyArray_DIM(arr, 0));
    // What the loop reads and counts stays in locals, in registers: the inner
    // loop, over exact strs, calls nothing.
    const char *const slots = slots_;
    const npy_intp stride = stride_;
    const std::size_t count = count_;
    const auto entry_at = [&](std::size_t i) { return slot_at(slots, stride, i); };
    std::size_t width = width_;
    std::size_t longest = longest_;
    const auto take = [&](std::size_t i, PyObject *text, bool none) {
      width = std::max(width, static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
      const std::size_t length = length_without_nuls(text);
      longest = std::max(longest, length);
      visit(i, length, none);
    };
    for (std::size_t i = 0; i < count; ++i) {
      for (; i < count; ++i) {
        if (i + PREFETCH_AHEAD < count) prefetch_str(entry_at(i + PREFETCH_AHEAD));
        PyObject *entry = entry_at(i);
        if (__builtin_expect(!entry || !PyUnicode_CheckExact(entry), 0)) break;
        take(i, entry, false);
      }
      if (i == count) break;
      PyObject *entry = entry_at(i);
      const bool none = !entry || entry == Py_None;
      if (none)
        nones_.push_back(i);
      else if (!is_plain_text(entry))
        return false;
      take(i, none ? none_text() : entry, none);
    }
    width_ = width;
    longest_ = longest;
    return true;
  }

  // Whether `value` may be read as a text form, from its first entry: false
  // for a value that `read` refuses before it visits any text.
  static bool may_be_one(nb::handle value) {
    if (!is_object_column(value)) return false;
    PyObject *first = *reinterpret_cast<PyObject *const *>(PyArray_BYTES(as_array(value)));
    return !first || first == Py_None || is_plain_text(first);
  }

  std::size_t size() const { return count_; }
  // The object array read: what every result of the form is made from.
  nb::handle given() const { return given_; }
  // The longest text with its trailing NULs (at least 1), and without.
  std::size_t width() const { return width_; }
  std::size_t longest() const { return longest_; }
  const std::vector<std::size_t> &nones() const { return nones_; } // positions

  // The str that holds text `i` (with any trailing NULs) as the array holds it
  // now, and its `length` without them: an entry that another thread replaced
  // since the form was read by anything but a text no longer than the longest
  // read throws FormChanged.
  __attribute__((always_inline)) PyObject *str(std::size_t i, std::size_t &length) const {
    PyObject *text = slot(i);
    if (__builtin_expect(!text || !PyUnicode_CheckExact(text), 0))
      text = !text || text == Py_None ? none_text() : other_text(text);
    length = length_without_nuls(text);
    if (__builtin_expect(length > longest_, 0)) form_changed();
    return text;
  }
  std::size_t length(std::size_t i) const {
    std::size_t length;
    str(i, length);
    return length;
  }
  // Whether entry `i` is none.
  bool none(std::size_t i) const {
    PyObject *entry = slot(i);
    return !entry || entry == Py_None;
  }
  // Asks for the str of text `i`, if any, ahead of its use.  Inlined where it
  // is called: the compiler takes a call of it for one without effect and
  // drops it.
  __attribute__((always_inline)) void prefetch(std::size_t i) const {
    if (i < count_) prefetch_str(slot(i));
  }

private:
  // A non-empty one-dimensional object array.
  static bool is_object_column(nb::handle value) {
    if (!PyArray_CheckExact(value.ptr())) return false;
    PyArrayObject *arr = as_array(value);
    return PyArray_NDIM(arr) == 1 && PyArray_TYPE(arr) == NPY_OBJECT && PyArray_DIM(arr, 0) > 0;
  }
  static PyObject *none_text() {
    static PyObject *const text = PyUnicode_InternFromString("None");
    return text;
  }
  static PyObject *slot_at(const char *slots, npy_intp stride, std::size_t i) {
    return *reinterpret_cast<PyObject *const *>(slots + static_cast<npy_intp>(i) * stride);
  }
  PyObject *slot(std::size_t i) const { return slot_at(slots_, stride_, i); }
  // An entry that is neither an exact str nor none: a NumPy str, or one that
  // another thread put there since the form was read.
  __attribute__((noinline, cold)) static PyObject *other_text(PyObject *entry) {
    if (!is_plain_text(entry)) form_changed();
    return entry;
  }
  // Asks for a str (or none) ahead of its use: its header and the start of its
  // characters, often on the next line.
  __attribute__((always_inline)) static void prefetch_str(PyObject *entry) {
    const auto *start = reinterpret_cast<const char *>(entry);
    __builtin_prefetch(start);
    __builtin_prefetch(start + sizeof(PyASCIIObject));
  }

  nb::handle given_;
  const char *slots_ = nullptr;
  npy_intp stride_ = 0;
  std::size_t count_ = 0;
  std::vector<std::size_t> nones_;
  std::size_t width_ = 1;
  std::size_t longest_ = 0;
};

// Copies the first `size` code points of a host str to `out`.
void copy_code_points(PyObject *text, std::size_t size, Py_UCS4 *out) {
  const void *data = PyUnicode_DATA(text);
  switch (PyUnicode_KIND(text)) {
  case PyUnicode_1BYTE_KIND:
    std::copy_n(static_cast<const Py_UCS1 *>(data), size, out);
    break;
  case PyUnicode_2BYTE_KIND:
    std::copy_n(static_cast<const Py_UCS2 *>(data), size, out);
    break;
  default:
    std::copy_n(static_cast<const Py_UCS4 *>(data), size, out);
  }
}

// The wrapper's text array of the form.
nb::object text_array_of(const TextForm &form) {
  check_size_made_from(size_product(static_cast<ValueSize>(form.size()),
                                    static_cast<ValueSize>(form.width())),
                       {form.given()});
  npy_intp count = static_cast<npy_intp>(form.size());
  nb::object texts = zeroed_text_array(1, &count, form.width());
  Py_UCS4 *out = data_of<Py_UCS4>(texts);
  // Trailing NULs would be padding: the array is all NUL already.
  for (std::size_t i = 0; i < form.size(); ++i, out += form.width()) {
    form.prefetch(i + PREFETCH_AHEAD);
    std::size_t length;
    PyObject *text = form.str(i, length);
    copy_code_points(text, length, out);
  }
  return texts;
}

// The texts of a text form as the wrapper's text array would give them (no
// trailing NUL), without making that array: each text is copied to code
// points when it is read, valid until the next read.
class FormTexts {
public:
  explicit FormTexts(const TextForm &form) : form_(form), read_(form.longest()) {}

  std::size_t size() const { return form_.size(); }
  std::size_t longest() const { return form_.longest(); }

  Text operator[](std::size_t i) {
    std::size_t size;
    PyObject *text = form_.str(i, size);
    copy_code_points(text, size, read_.data());
    return {read_.data(), size};
  }
  Text sized(std::size_t i, std::size_t) { return (*this)[i]; }

private:
  const TextForm &form_;
  std::vector<Py_UCS4> read_;
};

// A new host str of a text.
PyObject *new_str(Text text) {
  Py_UCS4 widest = 0;
  for (std::size_t i = 0; i < text.size; ++i)
    widest = std::max(widest, text.data[i]);
  if (widest > LAST_CHARACTER) raise_beyond_last_character();
  PyObject *str = PyUnicode_New(static_cast<Py_ssize_t>(text.size), widest);
  if (!str) throw nb::python_error();
  void *data = PyUnicode_DATA(str);
  switch (PyUnicode_KIND(str)) {
  case PyUnicode_1BYTE_KIND:
    std::copy_n(text.data, text.size, static_cast<Py_UCS1 *>(data));
    break;
  case PyUnicode_2BYTE_KIND:
    std::copy_n(text.data, text.size, static_cast<Py_UCS2 *>(data));
    break;
  default:
    std::copy_n(text.data, text.size, static_cast<Py_UCS4 *>(data));
  }
  return str;
}

// NumPy's cast of an array to object (astype(object)): for a text array each
// text as a new host str, natively.
nb::object as_objects(nb::handle result) {
  if (PyArray_TYPE(as_array(result)) != NPY_UNICODE)
    return checked(PyArray_CastToType(as_array(result), PyArray_DescrFromType(NPY_OBJECT), 0));
  const ReadTexts texts(result);
  const TextRows rows = texts.rows();
  nb::object objects = new_array_shaped_as(texts, PyArray_DescrFromType(NPY_OBJECT));
  auto **slots = data_of<PyObject *>(objects);
  for (std::size_t i = 0; i < rows.size(); ++i)
    Py_XSETREF(slots[i], new_str(rows[i]));
  return objects;
}

// The wrapper's result where the value held none: the result's entries as the
// host's objects (NumPy's cast to object), none at those positions.
nb::object none_restored(nb::handle result, const std::vector<std::size_t> &nones) {
  nb::object objects = as_objects(result);
  auto **slots = data_of<PyObject *>(objects);
  for (std::size_t i : nones)
    Py_SETREF(slots[i], Py_NewRef(Py_None));
  return objects;
}

// Visits nothing: the form's read pass then calls nothing per text.
struct NoVisit {
  void operator()(std::size_t, std::size_t, bool) const {}
};

// The framework's text wrapper around `operation`, which receives the text
// array: the wrapper's own, the caller's host text array as it is (never to be
// changed), for a lone str or NumPy str the one-element array the wrapper
// would make, or for an object array of texts the text array the wrapper
// would make of it, unless `on_texts` makes the result straight from the form.
// An object array of texts and nones goes to `on_nones` instead, which makes
// the wrapper's object result straight from the form.
// `visit` is told every text's length as the form is read (TextForm::read).
template <class OnTexts, class OnNones, class Visit = NoVisit>
nb::object on_text_form(nb::handle value, const framework::ArrayOperation &operation,
                        const OnTexts &on_texts, const OnNones &on_nones,
                        const Visit &visit = NoVisit()) {
  if (is_host_text_array(value)) return operation(value);
  if (is_swapped_host_text_array(value))
    if (nb::object native = in_native_order(value); native.is_valid()) return operation(native);
  if (is_plain_text(value)) {
    nb::object result = operation(single_text(value));
    return checked(PyArray_ToScalar(PyArray_DATA(as_array(result)), as_array(result)));
  }
  TextForm form;
  if (!form.read(value, visit)) return framework::string_vectorize(operation, Py_None, value);
  // The texts are borrowed: what follows runs no Python code.  Each result
  // checks its own size (a text array of the form, when one is made, too).
  try {
    return form.nones().empty() ? on_texts(form) : on_nones(form);
  } catch (const FormChanged &) {
    return framework::string_vectorize(operation, Py_None, value);
  }
}

template <class OnNones>
nb::object on_text_form(nb::handle value, const framework::ArrayOperation &operation,
                        const OnNones &on_nones) {
  return on_text_form(
      value, operation, [&](const TextForm &form) { return operation(text_array_of(form)); },
      on_nones);
}

// The object array of a form's results, none where the form held none; the
// other entries are filled by `put`, which is called in order and may be
// called again for the same entry.
class ObjectResults {
public:
  explicit ObjectResults(const TextForm &form) : form_(form) {
    npy_intp count = static_cast<npy_intp>(form.size());
    objects_ = checked(PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_OBJECT), 1,
                                            &count, nullptr, nullptr, 0, nullptr));
    for (std::size_t i : form.nones())
      Py_XSETREF(slot(i), Py_NewRef(Py_None));
  }

  // Takes `made` (a new reference) as entry `i`, or drops it at a none.
  void put(std::size_t i, PyObject *made) {
    if (!made) throw nb::python_error();
    if (form_.none(i))
      Py_DECREF(made);
    else
      Py_XSETREF(slot(i), made);
  }

  nb::object objects() && { return std::move(objects_); }

private:
  PyObject *&slot(std::size_t i) { return data_of<PyObject *>(objects_)[i]; }

  const TextForm &form_;
  nb::object objects_;
};

// The check before a result of `count` texts `width` code points wide is made
// from `given` (a text array, or the object array of a form): never refused
// when no larger than `given`.
void check_result_size(std::size_t count, std::size_t width, nb::handle given) {
  check_size_made_from(size_product(std::max<std::size_t>(count, 1), width), {given});
}

nb::object new_result(const ReadTexts &texts, std::size_t count, std::size_t width) {
  check_result_size(count, width, texts.array());
  return zeroed_text_array(texts.dims(), texts.extents(), width);
}

// Where mapped texts go: the rows of a new text array shaped as `texts`, or
// of a form's texts.
class ArrayRows {
public:
  explicit ArrayRows(const ReadTexts &texts)
      : given_(texts.array()), dims_(texts.extents(), texts.extents() + texts.dims()) {}
  explicit ArrayRows(const TextForm &form)
      : given_(form.given()), dims_{static_cast<npy_intp>(form.size())} {}

  // What the results are made from.
  nb::handle given() const { return given_; }

  // Makes the array, `width` code points a text, all NUL (again after a try
  // that found no room).
  void start(std::size_t count, std::size_t width) {
    check_result_size(count, width, given_);
    result_ = zeroed_text_array(static_cast<int>(dims_.size()), dims_.data(), width);
    width_ = width;
  }
  template <class TextOf>
  std::size_t write(std::size_t i, const TextOf &text_of, TextMap &map, std::size_t width) {
    return map.write(text_of(i), data_of<Py_UCS4>(result_) + i * width_, width);
  }

  nb::object result() && { return std::move(result_); }

private:
  nb::handle given_;
  std::vector<npy_intp> dims_;
  nb::object result_;
  std::size_t width_ = 0;
};

// Where mapped texts go for a form with nones: each written to a buffer as
// wide as the array's row would be, then kept as the host str that row would
// give (no trailing NUL).  While the map writes ASCII texts as ASCII, an
// ASCII text goes from its bytes straight into its new str.
class StrResults {
public:
  explicit StrResults(const TextForm &form) : objects_(form), form_(form) {}

  nb::handle given() const { return form_.given(); }

  // The checks of the array the results would make.
  void start(std::size_t count, std::size_t width) {
    check_result_size(count, width, form_.given());
    written_.resize(width);
  }

  template <class TextOf>
  std::size_t write(std::size_t i, const TextOf &text_of, TextMap &map, std::size_t width) {
    form_.prefetch(i + PREFETCH_AHEAD);
    if (maps_ascii_) {
      std::size_t size;
      PyObject *text = form_.str(i, size);
      if (PyUnicode_IS_ASCII(text) && size <= width) {
        PyObject *str = PyUnicode_New(static_cast<Py_ssize_t>(size), 127);
        if (!str) throw nb::python_error();
        if (map.write_ascii(PyUnicode_1BYTE_DATA(text), size, PyUnicode_1BYTE_DATA(str))) {
          objects_.put(i, str);
          return size;
        }
        Py_DECREF(str);
        maps_ascii_ = false;
      }
    }
    std::size_t written = map.write(text_of(i), written_.data(), width);
    if (written == TextMap::NO_ROOM) return written;
    written = length_without_nuls(written_.data(), written);
    objects_.put(i, new_str({written_.data(), written}));
    return written;
  }

  nb::object result() && { return std::move(objects_).objects(); }

private:
  ObjectResults objects_;
  const TextForm &form_;
  std::vector<Py_UCS4> written_;
  bool maps_ascii_ = true; // until the map says otherwise
};

// Writes every result to `results`, with room for `width` code points a text,
// the texts given by `text_of(i)`; false when one of them found no room.
template <class TextOf, class Results>
bool written_in_place(std::size_t count, const TextOf &text_of, TextMap &map, Results &results,
                      std::size_t width) {
  for (std::size_t i = 0; i < count; ++i)
    if (results.write(i, text_of, map, width) == TextMap::NO_ROOM) return false;
  return true;
}

// Every text of `in` (TextRows or FormTexts) through `map` into `results`.
template <class Texts, class Results> void map_into(Texts &in, TextMap &map, Results &results) {
  const std::size_t count = in.size();
  std::size_t width = std::max<std::size_t>(map.least_width(in.longest(), count), 1);
  if (map.usually_fits()) {
    results.start(count, width);
    if (written_in_place(count, [&](std::size_t i) { return in[i]; }, map, results, width))
      return;
  }
  std::vector<std::size_t> sizes(count); // of the texts, found once for both passes
  for (std::size_t i = 0; i < count; ++i) {
    const Text text = in[i];
    sizes[i] = text.size;
    const std::size_t length = map.length(text);
    check_size_made_from(length, {results.given()});
    width = std::max(width, length);
  }
  results.start(count, width);
  written_in_place(count, [&](std::size_t i) { return in.sized(i, sizes[i]); }, map, results,
                   width);
}

// The rows of `in` mapped whole by a map of each ASCII character, when every
// text is ASCII and one fills the row (so the result is as wide); an empty
// object otherwise.
nb::object mapped_rows_whole(const TextRows &in, const ReadTexts &texts, TextMap &map) {
  if (!map.maps_ascii_characters() || in.width() == 0 || in.longest() != in.width())
    return nb::object();
  const Text rows{in.row(0), in.size() * in.width()};
  if (!rows.ascii()) return nb::object();
  nb::object result = new_result(texts, in.size(), in.width());
  map.map_ascii_characters(rows.data, rows.size, data_of<Py_UCS4>(result));
  return result;
}

nb::object mapped(nb::handle given, TextMap &map) {
  const ReadTexts texts(given);
  TextRows in = texts.rows();
  if (nb::object whole = mapped_rows_whole(in, texts, map)) return whole;
  ArrayRows results(texts);
  map_into(in, map, results);
  return std::move(results).result();
}

// What mapped() gives over a form's text array, from its texts in place.
nb::object mapped_form(const TextForm &form, TextMap &map) {
  FormTexts in(form);
  ArrayRows results(form);
  map_into(in, map, results);
  return std::move(results).result();
}

nb::object mapped_with_nones(const TextForm &form, TextMap &map) {
  FormTexts in(form);
  StrResults results(form);
  map_into(in, map, results);
  return std::move(results).result();
}

// The array of type `type` of `answer` for every text.
template <class Element, class Answer>
nb::object per_text(nb::handle given, int type, const Answer &answer) {
  const ReadTexts texts(given);
  const TextRows in = texts.rows();
  nb::object result = new_array_shaped_as(texts, PyArray_DescrFromType(type));
  auto *out = data_of<Element>(result);
  for (std::size_t i = 0; i < in.size(); ++i)
    out[i] = static_cast<Element>(answer(in[i]));
  return result;
}

// The same for a form without nones, from its texts in place.
template <class Element, class Answer>
nb::object per_form_text(const TextForm &form, int type, const Answer &answer) {
  FormTexts in(form);
  auto count = static_cast<npy_intp>(form.size());
  nb::object result = checked(PyArray_SimpleNew(1, &count, type));
  auto *out = data_of<Element>(result);
  for (std::size_t i = 0; i < in.size(); ++i) {
    form.prefetch(i + PREFETCH_AHEAD);
    out[i] = static_cast<Element>(answer(in, i));
  }
  return result;
}

// The same for a form with nones, each answer as the host object `host_of`
// makes of it (what NumPy's cast to object makes of the array's element).
template <class Answer, class HostOf>
nb::object per_text_with_nones(const TextForm &form, const Answer &answer, HostOf host_of) {
  FormTexts in(form);
  ObjectResults results(form);
  for (std::size_t i = 0; i < in.size(); ++i)
    results.put(i, host_of(answer(in, i)));
  return std::move(results).objects();
}

// NumPy's str scalar of a text array's row: the text up to its trailing NUL
// padding, made as NumPy makes it (its str type's own constructor on the host str).
nb::object numpy_str(const Py_UCS4 *row, std::size_t width) {
  nb::object str = text_of_code_points(row, length_without_nuls(row, width));
  nb::object args = checked(PyTuple_Pack(1, str.ptr()));
  return checked(PyUnicodeArrType_Type.tp_new(&PyUnicodeArrType_Type, args.ptr(), nullptr));
}

// Room for a text's code points: in place for a short text, else on the heap.
class CodePointBuffer {
public:
  // `size` code points, all NUL.
  Py_UCS4 *zeroed(std::size_t size) {
    Py_UCS4 *data = size <= IN_PLACE ? in_place_ : (heap_.assign(size, 0), heap_.data());
    std::fill_n(data, size, 0);
    return data;
  }

private:
  static constexpr std::size_t IN_PLACE = 64;
  Py_UCS4 in_place_[IN_PLACE];
  std::vector<Py_UCS4> heap_;
};

// `mapped` over the one-element array of a lone str or NumPy str, followed by
// the scalar of its result, without making either array: the same checks, the
// same passes and the same NumPy str.
nb::object mapped_text(nb::handle str, TextMap &map) {
  const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(str.ptr()));
  CodePointBuffer given_room;
  Py_UCS4 *given = given_room.zeroed(std::max<std::size_t>(length, 1));
  if (length > 0 && !PyUnicode_AsUCS4(str.ptr(), given, static_cast<Py_ssize_t>(length), 0))
    throw nb::python_error();
  // Without the padding of the wrapper's array.
  const std::size_t size = length_without_nuls(given, length);
  const Text text{given, size};
  std::size_t width = std::max<std::size_t>(map.least_width(size, 1), 1);
  CodePointBuffer result_room;
  if (map.usually_fits()) {
    check_value_size(width, length);
    Py_UCS4 *result = result_room.zeroed(width);
    if (map.write(text, result, width) != TextMap::NO_ROOM) return numpy_str(result, width);
  }
  const std::size_t needed = map.length(text);
  check_value_size(needed, length);
  width = std::max(width, needed);
  check_value_size(width, length);
  Py_UCS4 *result = result_room.zeroed(width);
  map.write(text, result, width);
  return numpy_str(result, width);
}

nb::object mapped_at_once(nb::handle given, TextArrayMap &map) {
  const ReadTexts texts(given);
  const TextRows in = texts.rows();
  const std::size_t longest = map.longest_result(in);
  check_size_made_from(longest, {texts.array()});
  const std::size_t width = std::max<std::size_t>(longest, 1);
  nb::object result = new_result(texts, in.size(), width);
  map.write(in, data_of<Py_UCS4>(result), width);
  return result;
}

// The lengths of a one-dimensional object array's texts, a byte each, kept
// as they are read, before it is known whether the array holds none: the
// loop over the strs then calls nothing and writes one byte an entry.  A
// length of BEYOND or more is kept as BEYOND and read again from its str when
// the result is made.  The references owed to the host's int of each small
// length are counted alongside.
class MeasuredLengths {
public:
  explicit MeasuredLengths(std::size_t count) : count_(count), bytes_(new std::uint8_t[count]) {}

  void keep(std::size_t i, std::size_t length, bool none) {
    const std::size_t kept = none ? 0 : std::min(length, BEYOND);
    bytes_[i] = static_cast<std::uint8_t>(kept);
    owed_[kept] += !none;
  }

  // The array of lengths, of a form without none.
  nb::object lengths(const TextForm &form) && {
    npy_intp count = static_cast<npy_intp>(count_);
    nb::object lengths = checked(PyArray_SimpleNew(1, &count, NPY_INT64));
    auto *out = data_of<npy_int64>(lengths);
    std::copy_n(bytes_.get(), count_, out);
    for_beyond([&](std::size_t i) {
      out[i] = static_cast<npy_int64>(form.length(i));
    });
    return lengths;
  }

  // The object result of a form with none: the host's ints, none where it was.
  nb::object objects(const TextForm &form) && {
    // The host's ints of the lengths kept as themselves that were found.
    const std::size_t small = std::min(form.longest() + 1, BEYOND);
    std::vector<nb::object> made(small);
    PyObject *ints[BEYOND + 1];
    for (std::size_t length = 0; length < small; ++length) {
      if (owed_[length]) made[length] = checked(PyLong_FromSize_t(length));
      ints[length] = made[length].ptr();
    }
    ints[BEYOND] = nullptr;
    std::vector<std::pair<std::size_t, nb::object>> beyond;
    for_beyond([&](std::size_t i) {
      beyond.emplace_back(i, checked(PyLong_FromSize_t(form.length(i))));
    });
    npy_intp count = static_cast<npy_intp>(count_);
    nb::object objects =
        checked(PyArray_NewFromDescr(&PyArray_Type, PyArray_DescrFromType(NPY_OBJECT), 1, &count,
                                     nullptr, nullptr, 0, nullptr));
    // Nothing can fail from here on: every slot gets its reference.
    auto **slots = data_of<PyObject *>(objects);
    for (std::size_t i = 0; i < count_; ++i)
      slots[i] = ints[bytes_[i]]; // borrowed until the references are added below
    for (std::size_t length = 0; length < small; ++length)
      if (owed_[length]) add_references(ints[length], owed_[length]);
    for (auto &[i, made] : beyond)
      slots[i] = made.release().ptr();
    for (std::size_t i : form.nones())
      slots[i] = Py_NewRef(Py_None);
    return objects;
  }

private:
  // The least length that a byte does not keep.
  static constexpr std::size_t BEYOND = 255;

  template <class At> void for_beyond(const At &at) const {
    if (owed_[BEYOND] == 0) return;
    const std::uint8_t *bytes = bytes_.get();
    for (std::size_t i = 0; i < count_; ++i)
      if (bytes[i] == BEYOND) at(i);
  }

  std::size_t count_;
  std::unique_ptr<std::uint8_t[]> bytes_;
  Py_ssize_t owed_[BEYOND + 1] = {}; // texts of each kept length
};

} // namespace

std::size_t TextRows::longest() const {
  if (width_ == 0) return 0;
  for (std::size_t i = 0; i < count_; ++i)
    if (row(i)[width_ - 1] != 0) return width_;
  std::size_t found = 0;
  for (std::size_t i = 0; i < count_; ++i)
    found = std::max(found, (*this)[i].size);
  return found;
}

nb::object map_texts(nb::handle value, TextArrayMap &map) {
  const auto operation = [&](nb::handle texts) { return mapped_at_once(texts, map); };
  return on_text_form(value, operation, [&](const TextForm &form) {
    return none_restored(operation(text_array_of(form)), form.nones());
  });
}

nb::object map_texts(nb::handle value, TextMap &map) {
  if (is_plain_text(value)) return mapped_text(value, map);
  return on_text_form(
      value, [&](nb::handle texts) { return mapped(texts, map); },
      [&](const TextForm &form) { return mapped_form(form, map); },
      [&](const TextForm &form) { return mapped_with_nones(form, map); });
}

nb::object test_texts(nb::handle value, bool (*predicate)(Text)) {
  const auto answer = [&](FormTexts &in, std::size_t i) { return predicate(in[i]); };
  return on_text_form(
      value,
      [&](nb::handle texts) {
        return per_text<npy_bool>(texts, NPY_BOOL, [&](Text text) { return predicate(text); });
      },
      [&](const TextForm &form) { return per_form_text<npy_bool>(form, NPY_BOOL, answer); },
      [&](const TextForm &form) {
        return per_text_with_nones(form, answer, [](bool answer) { return PyBool_FromLong(answer); });
      });
}

nb::object measure_texts(nb::handle value) {
  // An object array's texts are measured as its form is read, in the one pass
  // over their strs; nothing is made for a value that is no text form from
  // its first entry.
  std::optional<MeasuredLengths> measured;
  if (TextForm::may_be_one(value)) measured.emplace(PyArray_DIM(as_array(value), 0));
  return on_text_form(
      value,
      [](nb::handle texts) {
        return per_text<npy_int64>(texts, NPY_INT64, [](Text text) { return text.size; });
      },
      [&](const TextForm &form) { return std::move(*measured).lengths(form); },
      [&](const TextForm &form) { return std::move(*measured).objects(form); },
      [&](std::size_t i, std::size_t length, bool none) { measured->keep(i, length, none); });
}

nb::object host_text_method(Text text, PyObject *method_name) {
  nb::object str = text_of_code_points(text.data, text.size);
  PyObject *args[] = {str.ptr()};
  return checked(PyObject_VectorcallMethod(method_name, args, 1, nullptr));
}

std::vector<Py_UCS4> code_points(nb::handle str) {
  const Py_ssize_t n = PyUnicode_GetLength(str.ptr());
  if (n < 0) throw nb::python_error();
  std::vector<Py_UCS4> out(static_cast<std::size_t>(n) + 1);
  if (!PyUnicode_AsUCS4(str.ptr(), out.data(), n + 1, 1)) throw nb::python_error();
  out.pop_back();
  return out;
}

std::int64_t count_argument(nb::handle value, std::int64_t lowest, bool width) {
  nb::object number = checked(PyNumber_Long(value.ptr()));
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
  if (n == -1 && PyErr_Occurred()) throw nb::python_error();
  if (overflow > 0 && width) check_host_size(number);
  if (overflow > 0) return INT64_MAX;
  if (overflow < 0 || n < lowest) return lowest;
  return n;
}

} // namespace tamblix::functions::string

// str_normalize: a Unicode normalisation form without the non-spacing marks.
#include <vector>

#include "common/code_points.h"
#include "common/interrupts.h"
#include "common/keyed_table.h"
#include "common/limits.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/families.h"
#include "framework/modules.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

constexpr Py_UCS4 A_WITH_RING_ABOVE = 0x00C5;

// A long text is normalised a piece of at least this many characters at a
// time, polling between pieces.  A piece ends right before an ASCII character:
// every ASCII character is a starter that is its own normal form in every form
// and never the second of a canonical composition, so no form reaches across
// it, and the pieces normalised one by one join to the text normalised whole.
// A stretch without ASCII stays one piece, one call of the host.
constexpr Py_ssize_t NORMALIZATION_PIECE = Py_ssize_t{1} << 16;

// Where the piece of `text` that starts at `start` ends.
Py_ssize_t piece_end(PyObject *text, Py_ssize_t start) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text);
  if (length - start <= NORMALIZATION_PIECE) return length;
  const int kind = PyUnicode_KIND(text);
  const void *data = PyUnicode_DATA(text);
  Py_ssize_t end = start + NORMALIZATION_PIECE;
  while (end < length && PyUnicode_READ(kind, data, end) >= 0x80) ++end;
  return end;
}

// `text` under `form` in pieces, the host's unicodedata.normalize of each, or
// nothing for a form the host does not know (a ValueError, raised by the first
// piece: the empty text has one piece too).
std::vector<nb::object> normalized_pieces(nb::handle normalize, nb::handle form, nb::handle text) {
  std::vector<nb::object> pieces;
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
  Py_ssize_t start = 0;
  do {
    const Py_ssize_t end = piece_end(text.ptr(), start);
    nb::object piece = end - start == length
                           ? nb::borrow(text)
                           : checked(PyUnicode_Substring(text.ptr(), start, end));
    PyObject *normalized =
        PyObject_CallFunctionObjArgs(normalize.ptr(), form.ptr(), piece.ptr(), nullptr);
    if (!normalized) {
      if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw nb::python_error();
      PyErr_Clear();
      return {};
    }
    pieces.push_back(nb::steal(normalized));
    start = end;
    if (start < length) poll_interrupts(WORK_BETWEEN_CHECKS);
  } while (start < length);
  return pieces;
}

// Whether `ch` is of category Mn, as the host's unicodedata.category says
// (runs Python code).  Over a long text each distinct character is asked once;
// a short one, whose characters seldom repeat, asks for each.
class NonSpacingMarks {
public:
  NonSpacingMarks(nb::object category_of, ValueSize length)
      : category_of_(std::move(category_of)), remembers_(length > REMEMBERED_FROM) {}

  bool operator()(Py_UCS4 ch) {
    if (ch < 0x80) return false;
    if (!remembers_) return asked(ch);
    if (const Answer *known = answers_.find(ch)) return *known == Answer::mark;
    const bool mark = asked(ch);
    answers_.insert(ch, mark ? Answer::mark : Answer::other);
    return mark;
  }

private:
  static constexpr ValueSize REMEMBERED_FROM = 256;

  bool asked(Py_UCS4 ch) const {
    nb::object one = checked(PyUnicode_FromOrdinal(static_cast<int>(ch)));
    nb::object category = checked(PyObject_CallOneArg(category_of_.ptr(), one.ptr()));
    return PyUnicode_CompareWithASCIIString(category.ptr(), "Mn") == 0;
  }

  nb::object category_of_;
  bool remembers_;
  // Kept answers read as true (a free slot reads 0).
  enum Answer : unsigned char { other = 1, mark = 2 };
  KeyedTable<std::uint64_t, Answer> answers_;
};

// The normalised pieces as one text, the capital A with ring above as a plain
// A and no character of category Mn.  The pieces are this call's own texts:
// polling between characters leaves them as they are.  Its loop starts on 32
// bytes: where it lay matters by a tenth.
__attribute__((optimize("align-loops=32"))) nb::object without_marks(const std::vector<nb::object> &pieces, ValueSize length,
                         NonSpacingMarks &non_spacing_mark) {
  std::vector<Py_UCS4> kept;
  kept.reserve(static_cast<std::size_t>(length));
  for (const nb::object &piece : pieces) {
    const int kind = PyUnicode_KIND(piece.ptr());
    const void *data = PyUnicode_DATA(piece.ptr());
    const Py_ssize_t size = PyUnicode_GET_LENGTH(piece.ptr());
    for (Py_ssize_t i = 0; i < size; ++i) {
      Py_UCS4 ch = PyUnicode_READ(kind, data, i);
      if (ch == A_WITH_RING_ABOVE) ch = 'A';
      if (!non_spacing_mark(ch)) kept.push_back(ch);
      poll_interrupts();
    }
  }
  return polled_text_of_code_points(kept.data(), kept.size());
}

// The pieces joined: all of them ASCII text.
nb::object joined(const std::vector<nb::object> &pieces) {
  if (pieces.size() == 1) return pieces.front();
  nb::list parts;
  for (const nb::object &piece : pieces) parts.append(piece);
  nb::object empty = checked(PyUnicode_FromStringAndSize(nullptr, 0));
  return checked(PyUnicode_Join(empty.ptr(), parts.ptr()));
}

// One value: its text under `form` (none for a text that names no form), the
// capital A with ring above as a plain A, and no character of category Mn.
nb::object str_normalize_body(Arguments args) {
  nb::object text = framework::cast_string(args[0], Py_None);
  if (text.is_none()) return text;
  nb::module_ unicodedata = framework::loaded_module("unicodedata");
  const std::vector<nb::object> pieces =
      normalized_pieces(unicodedata.attr("normalize"), args[1], text);
  if (pieces.empty()) return nb::none();
  // A form lengthens a text up to 18 times, as the host's tables say: the
  // length is known only once it is made.
  ValueSize length = 0;
  bool ascii = true;
  for (const nb::object &piece : pieces) {
    length += PyUnicode_GET_LENGTH(piece.ptr());
    ascii = ascii && PyUnicode_IS_ASCII(piece.ptr());
  }
  check_value_size(length, PyUnicode_GET_LENGTH(text.ptr()));
  if (ascii) return joined(pieces); // no mark, no ring
  NonSpacingMarks non_spacing_mark(unicodedata.attr("category"), length);
  return without_marks(pieces, length, non_spacing_mark);
}

const framework::FunctionDescriptor NORMALIZATION_FUNCTIONS[] = {
    {"str_normalize",
     {{"source_string"}, {"form", Default::text("NFKD")}},
     Apply::elementwise,
     str_normalize_body,
     "Normalizes the string to a Unicode normal form and removes its non-spacing marks."},
};

TAMBLIX_FORMULA_FAMILY(string, NORMALIZATION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string

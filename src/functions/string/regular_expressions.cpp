// match and regex: the host's regular expressions at the start of a text,
// extracting a match or one of its groups, or replacing every match.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/stl/string.h>

#include "common/interrupts.h"
#include "common/limits.h"
#include "common/numpy.h"
#include "common/python_calls.h"
#include "framework/casts.h"
#include "framework/elementwise.h"
#include "framework/families.h"
#include "framework/modules.h"
#include "functions/string/fixed_width_text.h"
#include "functions/string/string_support.h"

namespace tamblix::functions::string {
namespace {

using framework::Apply;
using framework::Arguments;
using framework::Default;

nb::object re_module() {
  return framework::loaded_module("re");
}

nb::object match_body(Arguments args) {
  nb::object text = text_or(args[0], Py_None);
  nb::object pattern = text_or(args[1], Py_None);
  if (text.is_none() || pattern.is_none()) return nb::bool_(false);
  return nb::bool_(!re_module().attr("match")(pattern, text).is_none());
}

// The texts of a text array tried one by one against the pattern, compiled
// once through the host module's own cache (re.match(p, s) is
// re.compile(p).match(s)); declines any other array.  The column is read once,
// after the pattern's conversion, which may run a formula value's code: the
// host's matching runs none, and whatever another thread does to the array
// meanwhile leaves the texts read where they are.
nb::object match_texts(nb::handle array, Arguments args) {
  if (!TextColumn(array).valid()) return nb::object();
  nb::object pattern = text_or(args[1], Py_None);
  const TextColumn column(array);
  if (!column.valid()) return nb::object(); // changed by the conversion
  npy_intp n = column.size();
  nb::object out = checked(PyArray_ZEROS(1, &n, NPY_BOOL, 0));
  if (pattern.is_none()) return out;
  nb::object match = re_module().attr("compile")(pattern).attr("match");
  auto *matched =
      static_cast<npy_bool *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(out.ptr())));
  for (npy_intp i = 0; i < n; ++i) {
    nb::object found = checked(PyObject_CallOneArg(match.ptr(), host_text_of(column[i]).ptr()));
    matched[i] = !found.is_none();
  }
  return out;
}

// How long a replacement template expands for a match: a fixed part, and the
// whole match and the text of each group as often as the template names them.
// Measured with the host's own expansion on matches of a pattern with the
// same groups, all empty or one of them one character long, and the whole
// match one character longer or not, so that no expansion is built at its
// real length.
class ExpansionLength {
public:
  ExpansionLength(nb::handle compiled, nb::handle replacement) {
    const auto groups = nb::cast<Py_ssize_t>(compiled.attr("groups"));
    std::vector<nb::object> name_of(static_cast<std::size_t>(groups) + 1);
    for (nb::handle named : compiled.attr("groupindex").attr("items")())
      name_of[nb::cast<std::size_t>(named[1])] = named[0];
    // c* (a*)b(a*)b...: "c" lengthens the whole match alone, "a" one group.
    std::string pattern = "c*";
    for (Py_ssize_t k = 1; k <= groups; ++k) {
      const nb::object &name = name_of[static_cast<std::size_t>(k)];
      pattern += k > 1 ? "b(" : "(";
      if (name.is_valid()) pattern += "?P<" + nb::cast<std::string>(name) + ">";
      pattern += "a*)";
    }
    nb::object sample = framework::loaded_module("re").attr("compile")(pattern);
    const auto expanded = [&](bool longer, Py_ssize_t group) -> ValueSize {
      std::string subject = longer ? "c" : "";
      for (Py_ssize_t k = 1; k <= groups; ++k)
        subject += std::string(k > 1 ? "b" : "") + (k == group ? "a" : "");
      nb::object match = sample.attr("fullmatch")(subject);
      return static_cast<ValueSize>(nb::len(match.attr("expand")(replacement)));
    };
    const ValueSize empty = expanded(false, 0);
    whole_ = expanded(true, 0) - empty;
    fixed_ = empty - whole_ * std::max<Py_ssize_t>(groups - 1, 0); // less the separators
    for (Py_ssize_t k = 1; k <= groups; ++k)
      if (ValueSize times = expanded(false, k) - empty - whole_; times > 0)
        per_group_.emplace_back(k, times);
  }

  ValueSize of(nb::handle match) const {
    const auto span_length = [&](Py_ssize_t group) {
      nb::object span = match.attr("span")(group);
      return nb::cast<Py_ssize_t>(span[1]) - nb::cast<Py_ssize_t>(span[0]);
    };
    ValueSize length = fixed_ + whole_ * span_length(0);
    for (auto [group, times] : per_group_)
      length += times * span_length(group); // an unmatched group spans (-1, -1)
    return length;
  }

  // The longest expansion for a text of `length` characters.
  ValueSize most(Py_ssize_t length) const {
    ValueSize most = size_sum(fixed_, size_product(whole_, length));
    for (auto [group, times] : per_group_)
      most = size_sum(most, size_product(times, length));
    return most;
  }

private:
  ValueSize fixed_ = 0, whole_ = 0;
  std::vector<std::pair<Py_ssize_t, ValueSize>> per_group_; // groups the template names
};

// compiled.sub(replacement, text), refused before it is built when the text
// it makes would pass the size ceiling.  Every match is replaced by what the
// replacement expands to (the replacement itself when it has no backslash);
// only when the matches could make a text over the ceiling are they found
// first and measured.
nb::object bounded_sub(nb::handle compiled, nb::handle replacement, nb::handle text) {
  const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
  const Py_ssize_t template_length = PyUnicode_GET_LENGTH(replacement.ptr());
  const bool literal =
      PyUnicode_FindChar(replacement.ptr(), '\\', 0, template_length, 1) == -1;
  // At most one match per position and one after the last; a group's text is
  // at most the whole text, and a template names it at most once per character.
  const auto most_made = [&](ValueSize most_each) {
    return size_sum(length, size_product(length + 1, most_each));
  };
  const ValueSize most_each = size_product(template_length, literal ? 1 : std::max<Py_ssize_t>(length, 1));
  if (most_made(most_each) <= MAX_VALUE_SIZE) return compiled.attr("sub")(replacement, text);
  std::optional<ExpansionLength> expansion;
  if (!literal) {
    expansion.emplace(compiled, replacement);
    if (most_made(expansion->most(length)) <= MAX_VALUE_SIZE)
      return compiled.attr("sub")(replacement, text);
  }
  ValueSize size = length;
  nb::object matches = compiled.attr("finditer")(text);
  for (nb::handle match : matches) {
    poll_interrupts(4);
    const auto matched =
        nb::cast<Py_ssize_t>(match.attr("end")()) - nb::cast<Py_ssize_t>(match.attr("start")());
    size += (expansion ? expansion->of(match) : template_length) - matched;
  }
  check_value_size(size, std::max(length, template_length));
  return compiled.attr("sub")(replacement, text);
}

bool is_replacement(nb::handle operation) {
  for (const char *word : {"replace", "sub", "clean"})
    if (PyUnicode_CompareWithASCIIString(operation.ptr(), word) == 0) return true;
  return false;
}

// One regex operation: `compiled` is the pattern compiled by the host module.
class RegexOperation {
public:
  explicit RegexOperation(Arguments args) {
    nb::object operation = text_or(args[2], Py_None);
    replace_ = !operation.is_none() && is_replacement(operation);
    value_ = nb::borrow(args[3]);
  }

  bool replaces() const { return replace_; }

  // The replacement text, or the group number, converted as the body does.
  nb::object operand() const {
    if (!replace_) return framework::cast_int(value_, nb::int_(0));
    nb::object replacement = text_or(value_, Py_None);
    if (replacement.is_none()) return nb::str("");
    return replacement;
  }

  // One text through the compiled pattern with the converted `operand`.
  nb::object apply(nb::handle compiled, nb::handle operand, nb::handle text) const {
    if (replace_) return bounded_sub(compiled, operand, text);
    nb::object found = compiled.attr("search")(text);
    if (found.is_none()) return found;
    return found.attr("group")(operand);
  }

private:
  bool replace_ = false;
  nb::object value_;
};

nb::object regex_body(Arguments args) {
  nb::object text = text_or(args[0], Py_None);
  nb::object pattern = text_or(args[1], Py_None);
  RegexOperation operation(args);
  if (text.is_none() || pattern.is_none()) return nb::none();
  nb::object re = re_module();
  if (operation.replaces())
    return bounded_sub(re.attr("compile")(pattern), operation.operand(), text);
  nb::object found = re.attr("search")(pattern, text);
  if (found.is_none()) return found;
  return found.attr("group")(operation.operand());
}

bool all_host_texts(const std::vector<nb::object> &results) {
  for (const nb::object &r : results)
    if (!PyUnicode_CheckExact(r.ptr())) return false;
  return true;
}

// Values whose conversion gives the same every time and runs no Python code.
bool converts_alike(nb::handle value) {
  PyObject *v = value.ptr();
  return v == Py_None || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyBool_Check(v) ||
         is_plain_text(value);
}

// regex over a text array with the pattern compiled once (re.search(p, s) is
// re.compile(p).search(s), re.sub likewise) and the value converted once;
// declines any other array, and values of other kinds.  The column is read
// once, after the arguments' conversions (as in match_texts).
nb::object regex_texts(nb::handle array, Arguments args) {
  if (!TextColumn(array).valid() || !converts_alike(args[3])) return nb::object();
  nb::object pattern = text_or(args[1], Py_None);
  RegexOperation operation(args);
  const TextColumn column(array);
  if (!column.valid()) return nb::object(); // changed by the conversions
  const npy_intp n = column.size();
  if (pattern.is_none()) {
    std::vector<nb::object> nones(static_cast<std::size_t>(n), nb::none());
    return framework::array_from_results(nones);
  }
  framework::GatheredResults results(array);
  nb::object compiled = re_module().attr("compile")(pattern);
  nb::object operand = operation.operand();
  for (npy_intp i = 0; i < n; ++i)
    results.push(operation.apply(compiled, operand, host_text_of(column[i])));
  std::vector<nb::object> gathered = results.take();
  if (all_host_texts(gathered)) return text_array_of(gathered, array);
  return framework::array_from_results(gathered, array);
}

const framework::FunctionDescriptor REGULAR_EXPRESSION_FUNCTIONS[] = {
    {"match",
     {{"source_string"}, {"regex_pattern"}},
     Apply::elementwise,
     match_body,
     "Matches the `source_string` with the given `regex_pattern`.",
     match_texts},
    {"regex",
     {{"source_string"},
      {"regex_pattern"},
      {"operation", Default::text("extract")},
      {"value", Default::none()}},
     Apply::elementwise,
     regex_body,
     "Applies a regular expression `operation` over `source_string`.",
     regex_texts},
};

TAMBLIX_FORMULA_FAMILY(string, REGULAR_EXPRESSION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::string

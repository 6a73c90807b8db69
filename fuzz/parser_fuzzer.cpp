// libFuzzer target of the native parser: formula bytes in; a tree, its lark tree and its
// subtree listing, or lark's own syntax error out.  Any other outcome aborts, and so does
// a disagreement with lark's own parser when FUZZ_DIFFERENTIAL=1.
//
// The parser raises lark's exceptions and builds lark's trees, so an interpreter is
// embedded, started once.  The parse service links to the Lark parser of the interpreter
// module; a stand-in module holding a Lark parser of the grammar takes its place, so the
// extension module itself is not loaded.
#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include <nanobind/nanobind.h>

#include "common/bindings.h"
#include "parser/lalr.h"
#include "parser/parse.h"
#include "parser/service.h"
#include "parser/text.h"

namespace nb = nanobind;
using namespace tamblix::parser;

namespace {

// Runs in the embedded interpreter once; defines `check`, the comparison with lark.
constexpr const char *SETUP = R"PY(
import importlib.util, os, sys, types
from lark import Lark
from lark.exceptions import UnexpectedCharacters, UnexpectedInput, UnexpectedToken

spec = importlib.util.spec_from_file_location(
    "fuzz_grammar", os.path.join(PYTHON_DIR, "tamblix/sdk/engines/expression/grammar.py"))
grammar = importlib.util.module_from_spec(spec)
spec.loader.exec_module(grammar)
interpreter = types.ModuleType("tamblix.sdk.engines.expression.interpreter")
interpreter.parser = Lark(grammar.EXPRESSION_GRAMMAR, parser="lalr")
sys.modules[interpreter.__name__] = interpreter
SYNTAX_ERRORS = (UnexpectedToken, UnexpectedCharacters)
DIFFERENTIAL = os.environ.get("FUZZ_DIFFERENTIAL") == "1"


def error_fields(error):
    return (type(error), error.line, error.column, error.pos_in_stream, str(error).split("\n")[0])


def check(text, tree, error):
    """Raises AssertionError when lark's parser gives another tree or error."""
    if not DIFFERENTIAL:
        return
    try:
        expected = interpreter.parser.parse(text)
    except UnexpectedInput as lark_error:
        assert error is not None, (text, "lark raised", lark_error)
        assert error_fields(error) == error_fields(lark_error), (text, error, lark_error)
        return
    assert error is None, (text, "native raised", error)
    try:
        same = tree == expected
    except RecursionError:  # lark's comparison recurses; deep trees are not compared
        return
    assert same, (text, tree, expected)
)PY";

nb::object *check_function = nullptr;
nb::object *syntax_errors = nullptr;
nb::object *recursion_error = nullptr;
nb::object *service_capsule = nullptr;

[[noreturn]] void fail(const char *what) {
  std::fprintf(stderr, "parser_fuzzer: %s\n", what);
  if (PyErr_Occurred()) PyErr_Print();
  std::abort();
}

// The native tree is consistent: every token is a view into the source and the
// listing visits every node once.
void check_tree(const Formula &formula) {
  if (!formula.root) fail("a parsed formula without a root");
  std::list<const Node *> pending{formula.root};
  std::size_t visited = 0;
  const char *begin = formula.source.data(), *end = begin + formula.source.size();
  while (!pending.empty()) {
    const Node *node = pending.front();
    pending.pop_front();
    ++visited;
    if (node->has_token &&
        (node->token.text.data() < begin || node->token.text.data() + node->token.text.size() > end))
      fail("a token outside its source");
    pending.insert(pending.end(), node->children.begin(), node->children.end());
  }
  if (visited != formula.node_count()) fail("nodes unreachable from the root");
}

// The public path: a str in, through the cache; the lark tree and the listing out.
void parse_text(const nb::str &text) {
  nb::object tree = nb::none(), error = nb::none();
  try {
    FormulaPtr formula = cached_formula(text);
    check_tree(*formula);
    FormulaPtr again = parse_formula(utf8_of(text));
    if (again->node_count() != formula->node_count()) fail("two parses of one text differ");
    tree = lark_tree(*formula);
    nb::list listing = subtree_listing(*formula);
    if (nb::len(listing) != formula->node_count()) fail("the listing misses nodes");
    if (!listing[0].is(tree)) fail("the listing does not start with the tree");
  } catch (nb::python_error &e) {
    if (e.matches(*recursion_error)) return; // a tree deeper than the host's limit
    if (!e.matches(*syntax_errors)) {
      e.restore();
      fail("an exception other than lark's syntax errors");
    }
    error = nb::borrow(e.value());
  }
  try {
    (*check_function)(text, tree, error);
  } catch (nb::python_error &e) {
    e.restore();
    fail("native parser and lark disagree");
  }
}

} // namespace

// The target binds nothing for Python: the sources' registrations are dropped.
tamblix::BinderRegistration::BinderRegistration(const char *, int, Binder) {}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  PyPreConfig preconfig;
  PyPreConfig_InitPythonConfig(&preconfig);
  preconfig.allocator = PYMEM_ALLOCATOR_MALLOC; // every object is seen by the sanitizers
  if (PyStatus_Exception(Py_PreInitialize(&preconfig))) fail("cannot pre-initialise Python");
  Py_InitializeEx(0);
  // nanobind's state lives in a module, as for an extension.
  nb::handle support = PyImport_AddModule("parser_fuzzer_support");
  if (!support || !nb::register_module(support)) fail("cannot set up nanobind");

  nb::dict globals;
  globals["__builtins__"] = nb::module_::import_("builtins");
  globals["PYTHON_DIR"] = nb::str(TAMBLIX_PYTHON_DIR);
  nb::object code = nb::steal(Py_CompileString(SETUP, "<parser_fuzzer>", Py_file_input));
  if (!code || !nb::steal(PyEval_EvalCode(code.ptr(), globals.ptr(), globals.ptr())))
    fail("the set-up code failed");
  check_function = new nb::object(globals["check"]);
  syntax_errors = new nb::object(globals["SYNTAX_ERRORS"]);
  recursion_error = new nb::object(nb::borrow(PyExc_RecursionError));
  service_capsule = new nb::object(make_service_state());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);

  // The parser alone, on any bytes (also text that is no UTF-8).
  SyntaxError error;
  if (std::shared_ptr<Formula> formula = run_parser(bytes, error)) check_tree(*formula);

  // The text as the host would pass it: undecodable bytes become lone surrogates.
  PyObject *text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(size),
                                        "surrogateescape");
  if (!text) fail("cannot decode the input");
  parse_text(nb::steal<nb::str>(text));
  return 0;
}

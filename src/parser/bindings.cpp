// tamblix._native.parser: the parse service for Python.
#include "common/bindings.h"
#include "parser/parse.h"
#include "parser/service.h"
#include "parser/text.h"

namespace tamblix::parser {

namespace {

// A formula that is not a str goes to the Lark parser itself, as it would
// through a cache keyed by the value (which hashes it first).
nb::object parse_other(nb::handle value) {
  // Hashing first makes an unhashable value fail with Python's own error before lark sees it; -1
  // means that error is already set.
  if (PyObject_Hash(value.ptr()) == -1) throw nb::python_error();
  return lark_link().lark_parser.attr("parse")(value);
}

nb::object parse_expression(nb::handle text) {
  // Only a str goes through the cache; a formula of any other type is parsed anew on each call.
  if (!PyUnicode_Check(text.ptr())) return parse_other(text);
  return lark_tree(*cached_formula(text));
}

} // namespace

nb::object tokenize_expression(nb::handle text) {
  // A formula that is not a str gets lark's own top-down walk of a fresh tree, copied into a new
  // list.
  if (!PyUnicode_Check(text.ptr())) return nb::list(parse_other(text).attr("iter_subtrees_topdown")());
  return subtree_listing(*cached_formula(text));
}

} // namespace tamblix::parser

TAMBLIX_BINDINGS(parser, 10) {
  using namespace tamblix::parser;
  m.def("parse_expression", &parse_expression, nb::arg("expr_str").none(),
        "The lark tree of a formula, through the cache of the 32 most recently used "
        "formulas (the same tree object for the same text).");
  m.def("tokenize_expression", &tokenize_expression, nb::arg("expr_str").none(),
        "Every node of the formula's cached tree, in pre-order, in a new list.");
  // Utf8Text takes the UTF-8 bytes of the text, which the native parser reads as a view.
  m.def(
      "parse", [](nb::handle text) { return lark_tree(*parse_formula(Utf8Text(text).view())); },
      nb::arg("text"), "The lark tree of a formula, parsed anew (no cache).");
  m.def(
      "parse_native",
      [](nb::handle text) { return parse_formula(Utf8Text(text).view())->node_count(); }, nb::arg("text"),
      "Parses a formula anew into the native tree only; returns its number of nodes.");
  m.def(
      "cache_clear",
      [] {
        Released released; // released once the cache is empty
        service().cache.clear(released);
      },
      "Empties the parse cache.");
  m.def(
      "cache_info",
      [] {
        const ParseCache &cache = service().cache;
        nb::dict info;
        info["entries"] = cache.size();
        info["bytes"] = cache.bytes();
        info["budget"] = cache.budget();
        return info;
      },
      "The parse cache's number of formulas, the bytes they hold and its byte budget.");
  m.def(
      "set_cache_budget",
      [](std::size_t budget) {
        ParseCache &cache = service().cache;
        // The budget is read before it is set, so the value returned is the one in force before
        // this call.
        const std::size_t previous = cache.budget();
        Released released;
        // As with cache_clear, formulas that leave the cache are held by `released` until the
        // lambda returns.
        cache.set_budget(budget, released);
        return previous;
      },
      nb::arg("budget"),
      "Sets the parse cache's byte budget (formulas beyond it leave); returns the previous one.");
}

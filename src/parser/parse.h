// The parse service: the native parser and the process-wide parse cache.
#pragma once

#include <memory>
#include <string_view>

#include <nanobind/nanobind.h>

#include "parser/tree.h"

namespace tamblix::parser {

namespace nb = nanobind;

using FormulaPtr = std::shared_ptr<const Formula>;

// Parses `text` (UTF-8, as Formula::source) anew, without the cache.  A syntax
// error is raised as lark's own UnexpectedToken / UnexpectedCharacters (throws
// nb::python_error); a text above the size ceiling raises ValueError.  A long
// parse polls for interrupts, so signal handlers may run (Python code) and
// KeyboardInterrupt may leave it.
FormulaPtr parse_formula(std::string_view text);

// Parses through the least-recently-used cache keyed by the exact text (32
// entries within a byte budget; `text` must be a str).  Failures are not
// cached.  Can run Python code (signal handlers, releasing formulas).
FormulaPtr cached_formula(nb::handle text);

// The text of a token as a Python str, exactly as written in the formula.
nb::str token_text(const Token &token);

// Raises the host's RecursionError when the tree nests deeper than the host's
// recursion limit, as a recursive walk of its lark Tree (a visitor, an
// evaluator) does.
void check_nesting(const Formula &formula);

// The lark Tree of a formula, built on first request and then shared; built
// without recursion, so at any depth, as lark's parser builds it.  The cache
// counts a tree built for a formula it holds, and may let the formula go: the
// caller must hold its own FormulaPtr.
nb::object lark_tree(const Formula &formula);

// Every node's lark Tree, in pre-order (the root first): the listing of the
// subtrees of a formula.  Tokens are not listed.  Raises RecursionError as
// check_nesting does.
nb::list subtree_listing(const Formula &formula);

// The listing of a formula's subtrees through the parse cache, for any value
// a formula may be given as (a text, or anything lark's parser takes).
nb::object tokenize_expression(nb::handle text);

// The lark Tree of a single node (a subtree of the formula's shared lark tree).
nb::object lark_subtree(const Formula &formula, const Node &node);

} // namespace tamblix::parser

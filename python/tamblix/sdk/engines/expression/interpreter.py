"""Parse service, parse cache, subtree listing and the evaluator."""
from typing import Any, Callable  # noqa: F401  (names of the module, as declared types use them)

import numpy as np  # noqa: F401  (a name of the module)
from lark import Lark, Tree  # noqa: F401  (Tree: the tree type of the module's declarations)
from lark.visitors import Interpreter, Visitor_Recursive

from tamblix._native import evaluator as _native_evaluator
from tamblix._native import operators as _operators
from tamblix._native import parser as _native_parser
from tamblix.sdk.engines.expression.functions.base import get_functions
from tamblix.sdk.engines.expression.grammar import EXPRESSION_GRAMMAR

DEFAULT_DATA_TYPES = ("cpp_var", "str_var")
REMOVE_QUOTE_TYPES = frozenset({"str_var", "string"})

parser = Lark(EXPRESSION_GRAMMAR, parser="lalr")


class ExpressionVisitor(Visitor_Recursive):
    """Collects every node it visits, in visiting order."""

    nodes = None

    def __init__(self):
        self.nodes = []

    def __default__(self, tree):
        self.nodes.append(tree)


within_in = _operators.within_in
within_not_in = _operators.within_not_in
logical_or = _operators.logical_or
logical_and = _operators.logical_and
atom_not = _operators.atom_not

Eval = _native_evaluator.make_eval_class(Interpreter, globals())

parse_expression = _native_parser.parse_expression
evaluate_expression = _native_evaluator.evaluate_expression
tokenize_expression = _native_evaluator.tokenize_expression


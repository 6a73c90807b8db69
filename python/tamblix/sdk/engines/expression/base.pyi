from collections.abc import Iterable, Mapping
from typing import Any

from lark import Token, Tree

from tamblix.config import Settings
from tamblix.core.log import Logger

class ExpressionEngine:
    """The formula engine: parses, checks and evaluates formulas."""

    def __init__(self) -> None: ...
    def solve(self, expression: str, args: Mapping[str, Any]) -> Any:
        """The value of the formula over the variables in `args`: a list for an
        array, a plain Python value otherwise (NaN and the infinities as None)."""
    def is_valid_expression(self, expression: str) -> bool: ...
    def tokenize(self, expression: str) -> list[Tree[Token]]:
        """Every node of the formula's tree, in pre-order."""
    def get_tokens(self, expression: str, data_types: Iterable[str] = ...) -> frozenset[str]:
        """The texts of the nodes of the kinds in `data_types` (the variable names)."""

settings: Settings
log: Logger
REMOVE_QUOTE_TYPES: frozenset[str]

def evaluate_expression(expr_str: str, variables: Mapping[str, Any]) -> Any: ...
def tokenize_expression(expr_str: str) -> list[Tree[Token]]: ...
def convert_to_external_value(value: Any) -> Any: ...
def convert_to_internal_value(value: Any) -> Any: ...
def validate_external_values(dict_values: Mapping[str, Any]) -> None: ...
def validate_internal_values(*args: Any) -> None: ...

# Generated from the descriptor tables by
# `PYTHONPATH=python python3 tools/family_stubs.py`; do not edit by hand.
"""Formula functions: miscellaneous family."""

from collections.abc import Callable
from typing import Any

from tamblix.core.log import Logger
from tamblix.sdk.engines.expression.functions.base import NativeFunction

ENGINES_EMPTY_CELL: dict[str, str]
ENGINES_OPERATORS: dict[str, Callable[..., Any]]
log: Logger

func_cnpj_random: NativeFunction
"""func_cnpj_random(valid_dv=False)"""

func_conditional: NativeFunction
"""func_conditional(*args)"""

func_conditional_display: NativeFunction
"""func_conditional_display(x, y, z, w=None)"""

func_count_where: NativeFunction
"""func_count_where(arr, operator, condition_value)"""

func_display: NativeFunction
"""func_display(value)"""

func_drop_none: NativeFunction
"""func_drop_none(arr)"""

func_first_day: NativeFunction
"""func_first_day(value)"""

func_format_cnpj: NativeFunction
"""func_format_cnpj(value, errors='raise')"""

func_generate_cnpj: NativeFunction
"""func_generate_cnpj(valid_dv=False)"""

func_global: NativeFunction
"""func_global(value)"""

func_is_valid_cnpj: NativeFunction
"""func_is_valid_cnpj(value, check_dv=False)"""

func_is_valid_isin: NativeFunction
"""func_is_valid_isin(value, check_digit=True)"""

func_multiple_text: NativeFunction
"""func_multiple_text(arr, delimiter=',')"""

func_normalize_cnpj: NativeFunction
"""func_normalize_cnpj(value, zfill=False, errors='raise')"""

func_port_attribute: NativeFunction
"""func_port_attribute(arr, default=0.0)"""

func_sanitize_cnpj: NativeFunction
"""func_sanitize_cnpj(value, zfill=True)"""

func_single_number: NativeFunction
"""func_single_number(arr)"""

func_single_text: NativeFunction
"""func_single_text(arr)"""

func_single_value: NativeFunction
"""func_single_value(arr, default=None)"""

func_sum_where: NativeFunction
"""func_sum_where(x, y, z, w=None)"""

func_to_format: NativeFunction
"""func_to_format(value, format)"""

func_where: NativeFunction
"""func_where(x, y, z, w=None)"""

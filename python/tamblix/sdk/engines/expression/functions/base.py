"""Function library framework: table, element-wise application, coercion and casts."""

from typing import Any, Callable

import numpy as np

from tamblix._native import framework as _native
from tamblix.core.log import Logger

log = Logger(name=__name__)

# The class of every family's func_<name> (called as its Python function would be).
NativeFunction = _native.NativeFunction
get_functions = _native.get_functions
get_names = _native.get_names
cast_np_array = _native.cast_np_array
cast_date = _native.cast_date
cast_int = _native.cast_int
cast_string = _native.cast_string


def float_vectorize(
    func: Callable, coerce_inf: bool, default: Any, *args, **kwargs
) -> float | np.ndarray | None:
    return _native.float_vectorize(func, coerce_inf, default, args, kwargs)


def string_vectorize(func: Callable, default: Any, *args, **kwargs) -> str | np.ndarray | None:
    return _native.string_vectorize(func, default, args, kwargs)


def vectorize(func: Callable) -> Callable:
    def wrapper(value: Any, *args: Any, **kwargs: Any) -> Any:
        return _native.vectorize_call(func, value, args, kwargs)

    return wrapper


def _check_arguments(*args: Any, **kwargs: Any) -> None:
    """Checks if the number of arguments passed to a function matches the number of parameters declared in the function signature.

    Raises:
        TypeError: If the number of arguments does not match the number of parameters.
    """
    _native.check_arguments(args, kwargs)

import inspect
from collections.abc import Callable
from typing import Any, final

import numpy as np

from tamblix.core.log import Logger

log: Logger

@final
class NativeFunction:
    """A formula function implemented natively."""

    __name__: str
    __qualname__: str
    __module__: str
    __doc__: str | None
    __signature__: inspect.Signature
    def __call__(self, *args: Any, **kwargs: Any) -> Any: ...

def get_functions() -> dict[str, Callable[..., Any]]:
    """The table of formula functions {formula name: function}."""

def get_names() -> list[str]:
    """The formula names, in table order."""

def cast_np_array(value: Any) -> np.ndarray: ...
def cast_date(value: Any, default: Any = None, only_date: bool = False) -> Any: ...
def cast_int(value: Any, default: Any = None) -> Any: ...
def cast_string(value: Any, default: Any = None) -> Any: ...
def float_vectorize(
    func: Callable[..., Any], coerce_inf: bool, default: Any, *args: Any, **kwargs: Any
) -> float | np.ndarray | None: ...
def string_vectorize(
    func: Callable[..., Any], default: Any, *args: Any, **kwargs: Any
) -> str | np.ndarray | None: ...
def vectorize(func: Callable[..., Any]) -> Callable[..., Any]: ...

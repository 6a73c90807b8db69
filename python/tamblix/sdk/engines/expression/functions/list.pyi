# Generated from the descriptor tables by
# `PYTHONPATH=python python3 tools/family_stubs.py`; do not edit by hand.
"""Formula functions: list family."""

from tamblix.sdk.engines.expression.functions.base import NativeFunction

func_all: NativeFunction
"""func_all(arr)

Returns True when no element of the array is false."""

func_any: NativeFunction
"""func_any(arr)

Returns True when at least one element of the array is true."""

func_append: NativeFunction
"""func_append(arr, value)

Returns the array with the value (or the elements of a list or array) added at its end."""

func_apply: NativeFunction
"""func_apply(arr, func_name, *args)

Applies the formula function of the given name to every element of the array."""

func_at: NativeFunction
"""func_at(arr, index_row, index_col=None)

Returns the element at the given row (and column) index, or None when it does not exist."""

func_bottom: NativeFunction
"""func_bottom(arr, count)

Returns the count smallest elements of the array, smallest first."""

func_concatenate: NativeFunction
"""func_concatenate(*args)

Returns the given arrays and values joined end to end into one array."""

func_count: NativeFunction
"""func_count(arr)

Returns the number of elements of the array, as len does."""

func_delete: NativeFunction
"""func_delete(arr, index)

Returns the array without the element at the given index (or indices)."""

func_filter: NativeFunction
"""func_filter(arr, mask)

Returns the entries of the array that the mask selects."""

func_first: NativeFunction
"""func_first(arr)

Returns the first element of the array, or None when there is none."""

func_flip: NativeFunction
"""func_flip(arr)

Returns the array with the order of its elements reversed."""

func_group_by: NativeFunction
"""func_group_by(groups, values, agg)

Aggregates the values of each group with the NumPy function named, groups in order of
first appearance."""

func_insert: NativeFunction
"""func_insert(arr, index, value)

Returns the array with the value (or the elements of a list or array) inserted before
the given index."""

func_last: NativeFunction
"""func_last(arr)

Returns the last element of the array, or None when there is none."""

func_len: NativeFunction
"""func_len(arr)

Returns the number of elements of the array."""

func_map: NativeFunction
"""func_map(arr, *args)

Writes each value where its mask selects, into the array itself, and returns it."""

func_repeat: NativeFunction
"""func_repeat(arr, repeats)

Returns the array with each element repeated the given number of times."""

func_resize: NativeFunction
"""func_resize(arr, size)

Returns the array resized to the given size, repeating its elements as needed."""

func_roll: NativeFunction
"""func_roll(arr, shift)

Returns the array with its elements rotated by shift places."""

func_shift: NativeFunction
"""func_shift(arr, window, fill_value=None)

Returns the array shifted by window places along its first axis, the vacated places
holding fill_value."""

func_slice: NativeFunction
"""func_slice(arr, start=None, end=None, step=None)

Returns the section of the array from start to end, taking every step-th element."""

func_sort: NativeFunction
"""func_sort(arr, order='asc', na_position='last')

Returns the array sorted in ascending or descending order, missing values first or last."""

func_tile: NativeFunction
"""func_tile(arr, repeats)

Returns the array repeated the given number of times."""

func_top: NativeFunction
"""func_top(arr, count)

Returns the count largest elements of the array, largest first."""

func_trim: NativeFunction
"""func_trim(arr, trim='fb', value=None)

Returns the array without its leading ("f"), trailing ("b") or both runs of value."""

func_unique: NativeFunction
"""func_unique(arr)

Returns the distinct elements of the array in order of first appearance."""

func_where_np: NativeFunction
"""func_where_np(condition, x, y)

Chooses, position by position, the entry of x where the condition holds and of y
elsewhere."""

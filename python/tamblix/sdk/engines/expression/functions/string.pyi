# Generated from the descriptor tables by
# `PYTHONPATH=python python3 tools/family_stubs.py`; do not edit by hand.
"""Formula functions: string family."""

from tamblix.core.log import Logger
from tamblix.sdk.engines.expression.functions.base import NativeFunction

log: Logger

func_capitalize: NativeFunction
"""func_capitalize(value)

Capitalizes the first character of the input value, element by element."""

func_cast_string: NativeFunction
"""func_cast_string(value, default=None)

Casts the given value to a string."""

func_center: NativeFunction
"""func_center(source_string, width, fillchar=' ')

Centers the string in a field of the given width, padded with the fill character."""

func_drop_nas: NativeFunction
"""func_drop_nas(arr)

Drops the entries of the input array that are not strings."""

func_endswith: NativeFunction
"""func_endswith(source_string, search_string)

Checks if the string ends with the given search string."""

func_expand_tabs: NativeFunction
"""func_expand_tabs(source_string, tab_size=4)

Replaces every tab character of the string by blanks up to the next tab stop."""

func_find: NativeFunction
"""func_find(source_string, target_string, start=0, end=None)

Searches for the first occurrence of a target string within a source string or array of
strings."""

func_has_substring: NativeFunction
"""func_has_substring(source_string, target_string)

Checks whether `target_string` occurs within `source_string`."""

func_index: NativeFunction
"""func_index(source_string, target_string, start=0, end=None)

Searches for the first occurrence of a target string within a source string or array of
strings."""

func_is_alnum: NativeFunction
"""func_is_alnum(source_string)

Checks whether every character of the string is a letter or a numeral."""

func_is_alpha: NativeFunction
"""func_is_alpha(source_string)

Checks whether every character of the string is a letter."""

func_is_decimal: NativeFunction
"""func_is_decimal(source_string)

Checks whether every character of the string is a decimal digit."""

func_is_digit: NativeFunction
"""func_is_digit(source_string)

Checks whether every character of the string is a digit."""

func_is_lower: NativeFunction
"""func_is_lower(source_string)

Checks whether every cased character of the string is lowercase."""

func_is_numeric: NativeFunction
"""func_is_numeric(source_string)

Checks whether every character of the string is a numeral."""

func_is_space: NativeFunction
"""func_is_space(source_string)

Checks whether every character of the string is whitespace."""

func_is_substring: NativeFunction
"""func_is_substring(source_string, target_string)

Checks whether `source_string` occurs within `target_string`."""

func_is_title: NativeFunction
"""func_is_title(source_string)

Checks whether the string is in title case."""

func_is_upper: NativeFunction
"""func_is_upper(source_string)

Checks whether every cased character of the string is uppercase."""

func_join: NativeFunction
"""func_join(arr, delimiter=' ')

Joins the elements of the input array into a single string using the specified
delimiter."""

func_ljust: NativeFunction
"""func_ljust(source_string, width, fillchar=' ')

Left-justifies the string in a field of the given width, padded with the fill character."""

func_lower: NativeFunction
"""func_lower(source_string)

Converts the input string or array of strings to lowercase."""

func_lstrip: NativeFunction
"""func_lstrip(source_string)

Removes the whitespace at the start of the string."""

func_match: NativeFunction
"""func_match(source_string, regex_pattern)

Matches the `source_string` with the given `regex_pattern`."""

func_regex: NativeFunction
"""func_regex(source_string, regex_pattern, operation='extract', value=None)

Applies a regular expression `operation` over `source_string`."""

func_replace: NativeFunction
"""func_replace(source_string, old_value, new_value)

Replaces every occurrence of old_value in the string by new_value."""

func_rfind: NativeFunction
"""func_rfind(source_string, target_string, start=0, end=None)

Searches for the last occurrence of a target string within a source string or array of
strings."""

func_rindex: NativeFunction
"""func_rindex(source_string, target_string, start=0, end=None)

Finds the highest index of the target string within the source string."""

func_rjust: NativeFunction
"""func_rjust(source_string, width, fillchar=' ')

Right-justifies the string in a field of the given width, padded with the fill
character."""

func_rstrip: NativeFunction
"""func_rstrip(source_string)

Removes the whitespace at the end of the string."""

func_split: NativeFunction
"""func_split(source_string, separator=None, max_split=-1)

Split the input string into an array of substrings using the specified separator."""

func_startswith: NativeFunction
"""func_startswith(source_string, search_string)

Checks if the string starts with the given search string"""

func_str_concat: NativeFunction
"""func_str_concat(*args, delimiter='', sanitize_whitespace=False)

Concatenates multiple arguments into a single string, with optional joining string and
whitespace sanitization."""

func_str_len: NativeFunction
"""func_str_len(source_string)

Returns the number of characters of the string or of each string of an array."""

func_str_normalize: NativeFunction
"""func_str_normalize(source_string, form='NFKD')

Normalizes the string to a Unicode normal form and removes its non-spacing marks."""

func_str_random: NativeFunction
"""func_str_random(length=16, characters='ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789')

Generates a random string of the given length from the given characters."""

func_str_slice: NativeFunction
"""func_str_slice(source_string, start_index=None, end_index=None, step=None)

Slices the given string or array-like object using the specified start, end, and step
indices."""

func_strip: NativeFunction
"""func_strip(source_string)

Removes the whitespace at both ends of the string."""

func_substring: NativeFunction
"""func_substring(source_string, start_index, end_index)

Returns a substring of the `source_string` from `start_index` to `end_index`."""

func_swapcase: NativeFunction
"""func_swapcase(source_string)

Swaps the case of every letter of the input string or array of strings."""

func_title: NativeFunction
"""func_title(source_string)

Converts the input string or array of strings to title case."""

func_to_lower: NativeFunction
"""func_to_lower(value)

Deprecated: converts the text of the whole value to lowercase; use lower."""

func_to_upper: NativeFunction
"""func_to_upper(value)

Deprecated: converts the text of the whole value to uppercase; use upper."""

func_upper: NativeFunction
"""func_upper(source_string)

Converts the input string or array of strings to uppercase."""

func_zfill: NativeFunction
"""func_zfill(source_string, width)

Pads the string on the left with zeros to the given width, keeping a leading sign first."""

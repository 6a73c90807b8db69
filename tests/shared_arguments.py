"""Arguments that the tests of several function families pass alike."""

import enum

# Slices that give a view of an array: the whole of it, reversed, and every other element.
VIEWS = {"whole": slice(None), "reversed": slice(None, None, -1), "every other": slice(None, None, 2)}


class Color(str, enum.Enum):
    """A text whose str() ("Color.RED") is not the text it holds ("red")."""

    RED = "red"

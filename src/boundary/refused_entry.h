// The note on the refusal of a container: which of its entries was refused.
// The message prints the whole container, which NumPy shortens past a
// thousand items, so in a long array the entry at fault is seldom shown.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::boundary {

namespace nb = nanobind;

// Adds to `error` the note "entry <position> of <key> is <repr of item> (<its
// type>), a type the engine does not take", the key as its repr (None: "the
// result").  A repr past 100 characters is cut short; one that fails gives way
// to "<type object>".  Runs Python code (the item's and the key's repr): the
// caller owns what it passes.
void note_refused_entry(nb::handle error, nb::handle key, Py_ssize_t position, nb::handle item);

} // namespace tamblix::boundary

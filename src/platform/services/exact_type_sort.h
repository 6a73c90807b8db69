// Sorting the entries of an object array natively where the host's `<`
// between them is known without calling it: every entry an exact str (code
// point by code point), or every entry an exact int or float (by value, an
// int against a float exactly).
#pragma once

#include <Python.h>

#include <vector>

namespace tamblix::services {

// Orders `entries` (none of them missing: no NaN) as a stable sort by the
// host's `<` does, ascending, or descending with equal entries still in input
// order, when every entry is an exact str or every entry an exact int or
// float; false, `entries` untouched, for any other mix.  The entries are
// borrowed from an owner that keeps them for the call; polls as it works (and
// throws what a signal handler raises) but runs no other Python code.
bool sorted_by_exact_type(std::vector<PyObject *> &entries, bool descending);

} // namespace tamblix::services

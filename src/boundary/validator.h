// The value boundary: which values may enter and leave the engine, and their
// conversion on the way in and out.  Every function throws nb::python_error
// with the Python exception set, and every one runs Python code (the values'
// `__class__`, replaced module names): the caller owns what it passes.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix::boundary {

namespace nb = nanobind;

// Raises ValueError("Invalid type for {vectorial|scalar} argument <key>, <value>,
// <class>") for the first value that is not admitted; checks containers one
// level deep.
void validate_value(nb::handle value, nb::handle scalar_types, nb::handle vectorial_types,
                    nb::handle key);

// Every pair of `dict_values.items()`, with the tables of arguments.
void validate_external_values(nb::handle dict_values);

// One argument, with the tables of arguments.
void validate_external_value(nb::handle key, nb::handle value);

// One result value, with the tables of results and the key None.
void validate_internal_value(nb::handle value);

// One value reduced to None, bool, int, finite float or str.
nb::object sanitize(nb::handle value);

// A list, tuple or array as a new array built by numpy.array (a large array
// copied a slice at a time, polling between them); anything else unchanged.
nb::object convert_to_internal_value(nb::handle value);

// validate_external_value, then convert_to_internal_value, for a value admitted
// without running Python code (an exact host scalar; a plain one-dimensional
// array of a built-in dtype, or of up to a million objects that are all exact
// host scalars); an empty object for any other value.
nb::object admitted_internal_value(nb::handle value);

// An array as a list of its sanitized items along the first axis; anything
// else sanitized.
nb::object convert_to_external_value(nb::handle value);

// validate_internal_value, then convert_to_external_value.
nb::object validated_external_value(nb::handle value);

} // namespace tamblix::boundary

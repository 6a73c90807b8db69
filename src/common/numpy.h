// NumPy C API for every translation unit of the extension.  The API table is
// imported once, in module.cpp (which defines TAMBLIX_NUMPY_IMPORT).
#pragma once

#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL TAMBLIX_NUMPY_ARRAY_API
#define NPY_NO_DEPRECATED_API NPY_1_22_API_VERSION
#ifndef TAMBLIX_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
#include <numpy/arrayscalars.h>

#ifdef TAMBLIX_FAULT_POINTS
#include "common/fault_points_numpy.h"
#endif

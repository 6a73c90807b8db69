// correlate: NumPy's cross-correlation, sliding sums of products with no mean
// removed.  A long one is computed here in pieces, between which Ctrl-C is
// heard and other threads run: each output is the very computation NumPy makes
// for it (the element type's dot function over the same memory, or NumPy's
// own correlation of a stretch of the operands), so the result is NumPy's to
// the bit.
#include <algorithm>
#include <cstring>

#include "common/array_layout.h"
#include "common/gil.h"
#include "common/interrupts.h"
#include "common/python_calls.h"
#include "framework/coercion.h"
#include "framework/families.h"
#include "framework/host_conversions.h"
#include "functions/math/aggregate_support.h"
#include "functions/math/cast.h"

namespace tamblix::functions::math {
namespace {

using framework::Apply;
using framework::Arguments;

// Products summed between two looks at the host (about a millisecond).
constexpr npy_intp PRODUCTS_PER_PIECE = npy_intp{1} << 20;

// NumPy's mode numbers (valid 0, same 1, full 2) for the three names; -1 otherwise.
int mode_number(nb::handle mode) {
  if (!PyUnicode_Check(mode.ptr())) return -1;
  const char *const names[] = {"valid", "same", "full"};
  for (int number = 0; number < 3; ++number)
    if (PyUnicode_CompareWithASCIIString(mode.ptr(), names[number]) == 0) return number;
  return -1;
}

// The operand as NumPy's correlation reads it: a C-contiguous, aligned array
// of the shared element type (the operand itself when it is one already).
nb::object operand(nb::handle value, PyArray_Descr *type) {
  Py_INCREF(type); // stolen
  return checked(PyArray_FromAny(value.ptr(), type, 1, 1, NPY_ARRAY_DEFAULT, nullptr));
}

PyArrayObject *array(const nb::object &value) {
  return reinterpret_cast<PyArrayObject *>(value.ptr());
}

// Outputs [first, end) of the middle stretch, where the shorter operand lies
// wholly over the longer one: NumPy's valid correlation of the stretch of the
// longer operand they cover, which takes the same path as the whole call.
void middle_outputs(const nb::object &longer, const nb::object &shorter, npy_intp first,
                    npy_intp end, char *out) {
  const npy_intp n2 = PyArray_DIM(array(shorter), 0);
  nb::object stretch = longer[nb::slice(first, end + n2 - 1, npy_intp{1})];
  nb::object part = checked(PyArray_Correlate2(stretch.ptr(), shorter.ptr(), 0));
  const npy_intp bytes = PyArray_NBYTES(array(part));
  std::memcpy(out, PyArray_DATA(array(part)), static_cast<std::size_t>(bytes));
}

// NumPy's correlation of two long operands of one element type, in pieces;
// an empty object when it is not such a call, or when numpy.correlate is not
// NumPy's own (the host's replacement is then called once, over the whole).
nb::object correlated_in_pieces(nb::handle x, nb::handle y, int mode) {
  if (mode < 0 || !PyArray_CheckExact(x.ptr()) || !PyArray_CheckExact(y.ptr())) return {};
  auto *ax = reinterpret_cast<PyArrayObject *>(x.ptr());
  auto *ay = reinterpret_cast<PyArrayObject *>(y.ptr());
  if (PyArray_NDIM(ax) != 1 || PyArray_NDIM(ay) != 1) return {};
  npy_intp n1 = PyArray_DIM(ax, 0), n2 = PyArray_DIM(ay, 0);
  // Short work, and NumPy's refusal of an empty operand, stay NumPy's.
  if (n1 == 0 || n2 == 0 || n1 * n2 <= 4 * PRODUCTS_PER_PIECE) return {};
  if (!framework::numpy_function_is_original("correlate")) return {};
  nb::object type = nb::steal(reinterpret_cast<PyObject *>(
      PyArray_PromoteTypes(PyArray_DESCR(ax), PyArray_DESCR(ay))));
  if (!type.is_valid()) throw nb::python_error();
  auto *descr = reinterpret_cast<PyArray_Descr *>(type.ptr());
  if (descr->type_num != NPY_DOUBLE && descr->type_num != NPY_INT64) return {};
  nb::object longer = operand(x, descr), shorter = operand(y, descr);
  // As NumPy does: the longer operand slides under the shorter, and the
  // output is reversed when that swapped them.
  const bool inverted = n1 < n2;
  if (inverted) {
    std::swap(longer, shorter);
    std::swap(n1, n2);
  }
  // An operand may be the caller's own array, which other threads and signal
  // handlers can reshape or retype whenever the GIL may go (the other
  // operand's cast, NumPy's correlation of a stretch, each poll): it is read
  // once, here, and looked at again after each; on a change, NumPy's
  // correlation of the arguments as they are then is the answer.
  const ArrayLayout longer_read(array(longer)), shorter_read(array(shorter));
  const auto unchanged = [&] {
    return longer_read.holds(array(longer)) && shorter_read.holds(array(shorter));
  };
  if (longer_read.dims() != 1 || shorter_read.dims() != 1 || longer_read.extent(0) != n1 ||
      shorter_read.extent(0) != n2)
    return {};
  const npy_intp n_left = mode == 0 ? 0 : mode == 1 ? n2 / 2 : n2 - 1;
  const npy_intp n_right = mode == 0 ? 0 : mode == 1 ? n2 - n_left - 1 : n2 - 1;
  npy_intp length = n1 - n2 + 1 + n_left + n_right;
  nb::object result = checked(PyArray_SimpleNew(1, &length, descr->type_num));
  PyArray_DotFunc *dot = PyDataType_GetArrFuncs(PyArray_DESCR(array(result)))->dotfunc;
  char *const ip1 = longer_read.data(), *const ip2 = shorter_read.data();
  const npy_intp is1 = longer_read.stride(0), is2 = shorter_read.stride(0);
  const npy_intp os = PyArray_ITEMSIZE(array(result));
  char *const out = PyArray_BYTES(array(result));
  void *const ret = result.ptr();
  // Output k of an edge is dot(longer[a:], shorter[b:], n): the left edge's
  // k-th output has a = 0, b = n_left - k, n = n2 - n_left + k; the right
  // edge's r-th has a = n1 - n2 + 1 + r, b = 0, n = n2 - 1 - r.
  const auto edge = [&](npy_intp k, npy_intp a, npy_intp b, npy_intp n) {
    dot(ip1 + a * is1, is1, ip2 + b * is2, is2, out + k * os, n, ret);
  };
  const npy_intp outputs_per_piece = std::max<npy_intp>(1, PRODUCTS_PER_PIECE / n2);
  for (npy_intp k = 0; k < n_left;) {
    const npy_intp end = std::min(n_left, k + outputs_per_piece);
    {
      GilReleased unlocked; // the operands and the result are held here
      for (; k < end; ++k)
        edge(k, 0, n_left - k, n2 - n_left + k);
    }
    poll_interrupts(WORK_BETWEEN_CHECKS);
    if (!unchanged()) return {};
  }
  const npy_intp middle = n1 - n2 + 1;
  for (npy_intp j = 0; j < middle;) {
    const npy_intp end = std::min(middle, j + outputs_per_piece);
    middle_outputs(longer, shorter, j, end, out + (n_left + j) * os);
    j = end;
    poll_interrupts(WORK_BETWEEN_CHECKS);
    if (!unchanged()) return {};
  }
  for (npy_intp r = 0; r < n_right;) {
    const npy_intp end = std::min(n_right, r + outputs_per_piece);
    {
      GilReleased unlocked;
      for (; r < end; ++r)
        edge(n_left + middle + r, middle + r, 0, n2 - 1 - r);
    }
    poll_interrupts(WORK_BETWEEN_CHECKS);
    if (!unchanged()) return {};
  }
  if (inverted) {
    if (descr->type_num == NPY_DOUBLE) {
      auto *values = reinterpret_cast<double *>(out);
      std::reverse(values, values + length);
    } else {
      auto *values = reinterpret_cast<npy_int64 *>(out);
      std::reverse(values, values + length);
    }
  }
  return result;
}

// NumPy refuses empty or scalar operands and unknown modes in its own words.
nb::object correlate_body(Arguments args) {
  nb::object x = cast_float_to_read(args[0], nb::float_(0.0));
  nb::object y = cast_float_to_read(args[1], nb::float_(0.0));
  nb::object mode = framework::host_str(args[2]);
  if (nb::object pieces = correlated_in_pieces(x, y, mode_number(mode)); pieces.is_valid())
    return pieces;
  nb::dict keywords;
  keywords["mode"] = mode;
  return call_numpy("correlate", {x, y}, keywords);
}

const framework::FunctionDescriptor CORRELATION_FUNCTIONS[] = {
    {"correlate",
     {{"arr_x"}, {"arr_y"}, {"mode", framework::Default::text("valid")}},
     Apply::whole_value,
     correlate_body,
     "Calculates the cross-correlation of two arrays."},
};

TAMBLIX_FORMULA_FAMILY(math, CORRELATION_FUNCTIONS);

} // namespace
} // namespace tamblix::functions::math

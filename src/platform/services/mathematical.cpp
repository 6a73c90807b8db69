// Financial maths on a number or a whole float array: annualisation, the
// conversions between volatility and (conditional) value at risk under the
// normal distribution, signed min-max scaling and near equality.
#include <Python.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/array_layout.h"
#include "common/bindings.h"
#include "common/python_calls.h"
#include "common/limits.h"
#include "common/sliced_pass.h"
#include "platform/services/float_arrays.h"
#include "platform/services/normal_distribution.h"

namespace tamblix::services {
namespace {

using namespace nb::literals;

// The factor comes from the two scalars once and is then applied to the number or to every entry;
// with horizon 5 and year_base 252 it is sqrt(50.4) ≈ 7.099, so 0.01 becomes about 0.071.
nb::object annualize(nb::handle value, nb::handle horizon, nb::handle year_base) {
  double factor = std::sqrt(host_float(year_base) / host_float(horizon));
  return map_floats(value, [factor](double v) { return v * factor; });
}

// The confidence level, a probability given as text ("0.95") or as a number.
struct Confidence {
  double level;
  double z; // standard normal quantile at `level`
  // z is computed from level in the initializer list, so level must stay declared before z.
  explicit Confidence(nb::handle confidence)
      : level(host_float(confidence)), z(normal_quantile(level)) {}
};

nb::object vol_to_var(nb::handle value, nb::handle confidence) {
  Confidence c(confidence);
  return map_floats(value, [z = c.z](double v) { return -z * v; });
}

nb::object vol_to_cvar(nb::handle value, nb::handle confidence) {
  Confidence c(confidence);
  // The factor is the same for every entry, so it is computed once; at 0.95 it is about 0.1031 /
  // 0.05 ≈ 2.063, so 0.2 gives about -0.413. A level of 1 makes it 0 / 0, NaN.
  double factor = normal_pdf(c.z) / (1.0 - c.level);
  return map_floats(value, [factor](double v) { return -v * factor; });
}

nb::object var_to_vol(nb::handle value, nb::handle confidence) {
  Confidence c(confidence);
  // Undoes vol_to_var at the same confidence; at 0.5, z is 0 and every entry is divided by zero.
  return map_floats(value, [z = c.z](double v) { return -v / z; });
}

// Smallest and largest entry of one sign group.
struct Range {
  // The starting infinities let the first add set both bounds; a group that gets no entries is
  // never consulted, as no entry of its sign is mapped.
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void add(double x) {
    low = std::min(low, x);
    high = std::max(high, x);
  }
};

// Two passes: the first reads the float array to find each group's range, the second maps every
// entry by those ranges. With limits -1 and 1, [2, 4, -1, -3] becomes [0, 1, -0, -1]: positives
// run from their smallest at 0 to their largest at upper_limit, negatives from the one nearest
// zero at 0 to the farthest at lower_limit.
nb::object scale(nb::handle value, nb::handle lower_limit, nb::handle upper_limit) {
  double lower = host_float(lower_limit);
  double upper = host_float(upper_limit);
  Range positive, negative; // entries >= 0, entries < 0
  nb::object in = over_floats(value, [&](const nb::object &floats, const ArrayLayout &layout) {
    // Cleared on every run of the callback, so the ranges describe only the array it last read.
    positive = negative = Range();
    auto *source = reinterpret_cast<PyArrayObject *>(floats.ptr());
    const auto *data = reinterpret_cast<const double *>(layout.data());
    const bool read = passed_in_slices(source, layout, PyArray_SIZE(source), WORD_SLICE,
                                       [&](npy_intp start, npy_intp stop) {
                                         for (npy_intp i = start; i < stop; ++i) {
                                           // NaN fails both tests and joins neither range; -0.0
                                           // passes the first and counts as positive.
                                           if (data[i] >= 0)
                                             positive.add(data[i]);
                                           else if (data[i] < 0)
                                             negative.add(data[i]);
                                         }
                                         return true;
                                       });
    return read ? floats : nb::object();
  });
  // Maps `in`, the array whose entries gave the ranges, so both passes see the same data. A group
  // whose entries are all equal, as [3, 3], maps them to its limit.
  return map_floats(in, [&](double x) {
    if (x >= 0)
      return positive.high == positive.low
                 ? upper
                 : (x - positive.low) / (positive.high - positive.low) * upper;
    if (x < 0)
      return negative.high == negative.low
                 ? lower
                 : (negative.high - x) / (negative.high - negative.low) * lower;
    return x; // NaN
  });
}

// Relative closeness only: nothing is close to zero but zero.
bool close(double a, double b, double rel_tol) {
  // Testing equality first makes equal infinities close, since inf - inf is NaN and would fail the
  // test; NaN is never close to anything. With rel_tol 1e-9, 1.0 and 1.0 + 1e-10 are close, 0 and
  // 1e-300 are not.
  if (a == b) return true;
  double difference = std::fabs(a - b);
  return difference <= rel_tol * std::max(std::fabs(a), std::fabs(b));
}

// Whether the two float64 arrays of a comparison are still C-contiguous ones of
// one shape: making the second (a cast, a copy) may let another thread reshape
// or retype the first, when that is the caller's own array.
bool still_alike(PyArrayObject *left, PyArrayObject *right) {
  return PyArray_TYPE(left) == NPY_DOUBLE && PyArray_TYPE(right) == NPY_DOUBLE &&
         PyArray_IS_C_CONTIGUOUS(left) && PyArray_IS_C_CONTIGUOUS(right) &&
         PyArray_SAMESHAPE(left, right);
}

// The error is set before the throw so that nb::python_error carries it to the caller.
[[noreturn]] void raise_changed_while_compared() {
  PyErr_SetString(PyExc_ValueError, "The arrays changed while they were compared.");
  throw nb::python_error();
}

nb::object float_equals(nb::handle a, nb::handle b, double rel_tol) {
  nb::object left = as_float_array(a), right = as_float_array(b);
  auto *left_array = reinterpret_cast<PyArrayObject *>(left.ptr());
  auto *right_array = reinterpret_cast<PyArrayObject *>(right.ptr());
  if (PyArray_NDIM(left_array) == 0 && PyArray_NDIM(right_array) == 0)
    return nb::bool_(close(*float_data(left), *float_data(right), rel_tol));
  // Broadcasting gives views of one shape; they are converted again, and still_alike then requires
  // C-contiguous float64 arrays of that shape before their data are read directly.
  nb::object broadcast = nb::module_::import_("numpy").attr("broadcast_arrays")(left, right);
  left = as_float_array(broadcast[0]);
  right = as_float_array(broadcast[1]);
  left_array = reinterpret_cast<PyArrayObject *>(left.ptr());
  right_array = reinterpret_cast<PyArrayObject *>(right.ptr());
  if (!still_alike(left_array, right_array)) raise_changed_while_compared();
  // The layouts are taken once here; each slice below first checks that the right array still
  // holds its layout and stops the comparison if not, which raises the ValueError.
  const ArrayLayout left_read(left_array), right_read(right_array);
  npy_intp size = PyArray_SIZE(left_array);
  check_value_size(size);
  // PyArray_SimpleNew takes a non-const dimensions pointer; the result gets the left array's
  // shape, which the broadcast made the right one's too.
  auto *dims = const_cast<npy_intp *>(left_read.extents());
  nb::object result = checked(PyArray_SimpleNew(left_read.dims(), dims, NPY_BOOL));
  auto *flags =
      static_cast<npy_bool *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(result.ptr())));
  const auto *x = reinterpret_cast<const double *>(left_read.data());
  const auto *y = reinterpret_cast<const double *>(right_read.data());
  const bool compared = passed_in_slices(left_array, left_read, size, WORD_SLICE,
                                         [&, x, y, flags](npy_intp start, npy_intp stop) {
                                           if (!right_read.holds(right_array)) return false;
                                           for (npy_intp i = start; i < stop; ++i)
                                             flags[i] = close(x[i], y[i], rel_tol);
                                           return true;
                                         });
  if (!compared) raise_changed_while_compared();
  return result;
}

nb::object quantile(nb::handle probability) {
  return map_floats(probability, normal_quantile);
}

} // namespace
} // namespace tamblix::services

TAMBLIX_BINDINGS(mathematical, 50) {
  using namespace nanobind::literals;
  namespace s = tamblix::services;
  m.def("annualize", &s::annualize, "value"_a.none(), "horizon"_a.none() = 5.0,
        "year_base"_a.none() = 252.0,
        "value * sqrt(year_base / horizon), entry by entry; NaN stays NaN.");
  m.def("vol_to_var", &s::vol_to_var, "value"_a.none(), "confidence"_a.none() = "0.95",
        "Value at risk of a volatility: -z * value, z the standard normal quantile at the\n"
        "confidence (a probability, as text or number).");
  m.def("vol_to_cvar", &s::vol_to_cvar, "value"_a.none(), "confidence"_a.none() = "0.95",
        "Conditional value at risk of a volatility: -value * pdf(z) / (1 - confidence).");
  m.def("var_to_vol", &s::var_to_vol, "value"_a.none(), "confidence"_a.none() = "0.95",
        "Volatility of a value at risk: -value / z, the inverse of vol_to_var.");
  m.def("scale", &s::scale, "value"_a.none(), "lower_limit"_a.none() = -1.0,
        "upper_limit"_a.none() = 1.0,
        "Entries >= 0 min-max scaled onto [0, upper_limit], entries < 0 onto\n"
        "[lower_limit, 0], each group by its own range; a group whose entries are all\n"
        "equal maps to its limit.");
  m.def("float_equals", &s::float_equals, "a"_a.none(), "b"_a.none(), "rel_tol"_a = 1e-9,
        "Near equality: |a - b| <= rel_tol * max(|a|, |b|), so only zero equals zero;\n"
        "a bool for two numbers, a boolean array (broadcast) otherwise.");
  m.def("normal_quantile", &s::quantile, "p"_a.none(),
        "Quantile of the standard normal distribution at probability p.");
}

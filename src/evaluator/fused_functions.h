// The formula functions that a fused program computes (the math family's
// element-wise functions and the list family's where_np), and how a call of
// one is recognised: by its name while the tree is classified, by its
// function-table entry (still the family's own, over NumPy's own functions)
// when the program is made.
#pragma once

#include <cstddef>
#include <string_view>

#include <nanobind/nanobind.h>

#include "evaluator/fused_kernel.h"

namespace tamblix::evaluator::fused {

namespace nb = nanobind;

// How a function's call becomes instructions.
enum class Form : std::uint8_t {
  kernel, // one of the program's own operations (`op`)
  loop,   // NumPy's float64 loop of `numpy_name` over the value
  round,  // NumPy's round at a precision: scale, `op` (rint), scale back
  scaled, // floor, ceil and fix at a precision: multiply, `op`, divide (one operation)
  clip,   // the value tested (not finite: none), then clip, NumPy's maximum or minimum
  power,  // NumPy's power with the exponent read as an integer
  select, // NumPy's where: a condition and two values, each an array or a number
};

struct FusedFunction {
  const char *family;
  const char *name;       // in that family
  Form form;
  const char *numpy_name; // what the body calls in the numpy module
  Op op;                  // for Form::kernel, round and scaled
  std::size_t min_arguments, max_arguments;

  bool takes(std::size_t arguments) const {
    return arguments >= min_arguments && arguments <= max_arguments;
  }
};

// The most arguments a fused call takes.
inline constexpr std::size_t MAX_ARGUMENTS = 3;

// The function a call of `name` with `arguments` arguments may be, or null.
const FusedFunction *function_named(std::string_view name, std::size_t arguments);

// The function that `function` (a function-table entry) is, when it is still its
// family's own and the numpy functions its body looks up are NumPy's own;
// null otherwise.
const FusedFunction *original_function(nb::handle function);

// NumPy's float64 inner loop of the ufunc `name` (the first registered for
// float64 operands, as NumPy's own selection finds it); false when it has none.
bool float64_loop(const char *name, NumpyLoop &loop);

// The kernel's clip that gives what NumPy's float64 clip loop gives for
// bounds that are not NaN (its choice between a value and a bound that
// compare equal, zeros of opposite signs, differs between its loops), found
// by running that loop once over such values; numpy_ternary when neither does.
Op clip_like_numpy();

} // namespace tamblix::evaluator::fused

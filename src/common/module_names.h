// The dotted names of the Python modules that native code imports or watches,
// each spelled once.
#pragma once

namespace tamblix::modules {

// The host-facing modules of the engine.
inline constexpr const char *FACADE = "tamblix.sdk.engines.expression.base";
inline constexpr const char *INTERPRETER = "tamblix.sdk.engines.expression.interpreter";
inline constexpr const char *VALIDATOR = "tamblix.sdk.engines.expression.validator";
inline constexpr const char *FUNCTION_FRAMEWORK = "tamblix.sdk.engines.expression.functions.base";
inline constexpr const char *MATH_FUNCTIONS = "tamblix.sdk.engines.expression.functions.math";
inline constexpr const char *LIST_FUNCTIONS = "tamblix.sdk.engines.expression.functions.list";
inline constexpr const char *STRING_FUNCTIONS = "tamblix.sdk.engines.expression.functions.string";

// The sibling platform library.
inline constexpr const char *CONFIG = "tamblix.config";
inline constexpr const char *DATES = "tamblix.core.datetime";
inline constexpr const char *DATE_SETTINGS = "tamblix.core.datetime.date_settings";
inline constexpr const char *DATE_MIXIN = "tamblix.core.datetime.date_mixin";
inline constexpr const char *CRYPTOGRAPHY = "tamblix.sdk.engines.cryptography";

// The extension and its submodules.
inline constexpr const char *NATIVE = "tamblix._native";
inline constexpr const char *NATIVE_PARSER = "tamblix._native.parser";
inline constexpr const char *NATIVE_EVALUATOR = "tamblix._native.evaluator";
inline constexpr const char *NATIVE_OPERATORS = "tamblix._native.operators";
inline constexpr const char *NATIVE_VALIDATOR = "tamblix._native.validator";
inline constexpr const char *NATIVE_FRAMEWORK = "tamblix._native.framework";
inline constexpr const char *NATIVE_ALGORITHMS = "tamblix._native.algorithms";

} // namespace tamblix::modules

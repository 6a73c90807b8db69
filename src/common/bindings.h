// Self-registration of the extension's Python bindings.
//
// Every area of the engine binds its names in its own source file with
//
//   TAMBLIX_BINDINGS(parser, 10) { m.def(...); }
//
// which creates the submodule `tamblix._native.parser` and fills it when the
// extension is imported.  Binders run in ascending order of their priority
// (then by name), so an area whose types others use in default arguments can
// go first.  No central list has to be edited when an area is added.
#pragma once

#include <nanobind/nanobind.h>

namespace tamblix {

namespace nb = nanobind;

using Binder = void (*)(nb::module_ &);

struct BinderRegistration {
  BinderRegistration(const char *submodule, int priority, Binder binder);
};

// Runs every registered binder against the extension module (called once at import).
void run_binders(nb::module_ &extension);

} // namespace tamblix

#define TAMBLIX_BINDINGS(name, priority)                                                   \
  static void tamblix_bind_##name(::nanobind::module_ &m);                                 \
  static ::tamblix::BinderRegistration tamblix_registration_##name(#name, priority,        \
                                                                   tamblix_bind_##name);   \
  static void tamblix_bind_##name([[maybe_unused]] ::nanobind::module_ &m)

// A vector whose resize leaves new elements of a trivial type unwritten: a
// pass that writes every element anyway need not first clear hundreds of
// megabytes in one stretch (with no poll for interrupts while it does).
#pragma once

#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tamblix {

template <class T> struct LeftUnwritten : std::allocator<T> {
  static_assert(std::is_trivially_default_constructible_v<T>);
  template <class U> struct rebind {
    using other = LeftUnwritten<U>;
  };
  LeftUnwritten() = default;
  template <class U> LeftUnwritten(const LeftUnwritten<U> &) noexcept {}

  template <class U> void construct(U *at) noexcept { ::new (static_cast<void *>(at)) U; }
  template <class U, class... Args> void construct(U *at, Args &&...args) {
    ::new (static_cast<void *>(at)) U(std::forward<Args>(args)...);
  }
};

template <class T> using UnfilledVector = std::vector<T, LeftUnwritten<T>>;

} // namespace tamblix

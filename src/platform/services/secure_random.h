// Random draws from the operating system's secure random source, shared by the
// services that make random identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tamblix::services {

// Fills `size` bytes at `out`; raises OSError when the source fails.
void secure_random_bytes(void *out, std::size_t size);

// `count` independent indices, each uniform over [0, bound) without modulo bias
// (bound > 0).
std::vector<std::uint64_t> secure_random_indices(std::size_t count, std::uint64_t bound);

} // namespace tamblix::services

/*
 * Fills buffers from the kernel's getrandom and turns those bytes into unbiased indices by
 * rejection. When getrandom is not implemented (ENOSYS), the bytes are read from /dev/urandom
 * instead. Every loop retries on EINTR and carries on after short reads. Any other failure raises
 * OSError from errno.
 */
#include "platform/services/secure_random.h"

#include <Python.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <nanobind/nanobind.h>

namespace tamblix::services {

namespace nb = nanobind;

namespace {

[[noreturn]] void raise_os_error() {
  PyErr_SetFromErrno(PyExc_OSError);
  throw nb::python_error();
}

// Fallback for kernels without getrandom(2).
void read_urandom(unsigned char *out, std::size_t size) {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) raise_os_error();
  while (size > 0) {
    ssize_t got = ::read(fd, out, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // A read that returns zero bytes sets no errno, so EIO is reported. errno is saved first
      // because close may overwrite it.
      int saved = got < 0 ? errno : EIO;
      ::close(fd);
      errno = saved;
      raise_os_error();
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  ::close(fd);
}

} // namespace

void secure_random_bytes(void *out, std::size_t size) {
  auto *bytes = static_cast<unsigned char *>(out);
  while (size > 0) {
    ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return read_urandom(bytes, size);
      raise_os_error();
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
}

std::vector<std::uint64_t> secure_random_indices(std::size_t count, std::uint64_t bound) {
  // Words below `threshold` would make the low residues more likely; they are
  // drawn again.
  const std::uint64_t threshold = (0 - bound) % bound;
  std::vector<std::uint64_t> indices;
  indices.reserve(count);
  std::vector<std::uint64_t> words;
  while (indices.size() < count) {
    // Each round draws only as many words as are still missing.
    words.resize(count - indices.size());
    secure_random_bytes(words.data(), words.size() * sizeof(std::uint64_t));
    for (std::uint64_t word : words)
      if (word >= threshold) indices.push_back(word % bound);
  }
  return indices;
}

} // namespace tamblix::services

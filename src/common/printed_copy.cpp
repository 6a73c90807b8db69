#include "common/printed_copy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

#include "common/array_layout.h"
#include "common/held_array.h"
#include "common/interrupts.h"
#include "common/object_arrays.h"
#include "common/python_calls.h"

namespace tamblix {

namespace {

// `bytes` zero bytes that cost only the pages written: anonymous pages of the
// system's, which the allocator's heap may not give (it clears what it hands
// out again, a megabyte in a fraction of a millisecond).
class UntouchedZeros {
public:
  explicit UntouchedZeros(std::size_t bytes) : bytes_(std::max<std::size_t>(bytes, 1)) {
#if defined(__unix__) || defined(__APPLE__)
    void *pages = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    memory_ = pages == MAP_FAILED ? nullptr : static_cast<char *>(pages);
#else
    memory_ = static_cast<char *>(std::calloc(bytes_, 1));
#endif
  }
  ~UntouchedZeros() {
    if (!memory_) return;
#if defined(__unix__) || defined(__APPLE__)
    munmap(memory_, bytes_);
#else
    std::free(memory_);
#endif
  }
  UntouchedZeros(const UntouchedZeros &) = delete;
  UntouchedZeros &operator=(const UntouchedZeros &) = delete;

  char *data() const { return memory_; }

private:
  std::size_t bytes_;
  char *memory_;
};

// The memory of a copy for printing and where in it the entries it holds lie
// (in bytes), released with the copy's last view.
struct PrintedEntries {
  explicit PrintedEntries(std::size_t bytes) : memory(bytes) {}
  UntouchedZeros memory;
  std::vector<npy_intp> held;
};

constexpr const char *PRINTED = "printed entries";

void release_printed(PyObject *capsule) {
  std::unique_ptr<PrintedEntries> entries(
      static_cast<PrintedEntries *>(PyCapsule_GetPointer(capsule, PRINTED)));
  for (npy_intp at : entries->held) {
    PyObject *held;
    std::memcpy(&held, entries->memory.data() + at, sizeof held);
    Py_XDECREF(held);
  }
}

// A print option of NumPy's as a count, saturated.
npy_intp print_option(const nb::object &options, const char *name) {
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(nb::object(options[name]).ptr(), &overflow);
  if (value == -1 && PyErr_Occurred()) throw nb::python_error();
  return overflow > 0 ? NPY_MAX_INTP : overflow < 0 ? 0 : static_cast<npy_intp>(value);
}

// The indices of an axis NumPy's summary shows: `edge` at each end of a
// longer axis, all of a shorter one.
std::vector<npy_intp> shown_indices(npy_intp extent, npy_intp edge) {
  std::vector<npy_intp> shown;
  for (npy_intp i = 0; i < extent; ++i) {
    if (extent > 2 * edge && i == edge) i = extent - edge;
    shown.push_back(i);
  }
  return shown;
}

// A C-ordered copy of the shape of `read` holding the entries NumPy's summary
// of it shows, its other slots empty (UntouchedZeros), which the copy's
// release does not walk either.
nb::object summary_copy(const ArrayLayout &read, npy_intp edge) {
  const int dims = read.dims();
  auto entries = std::make_unique<PrintedEntries>(static_cast<std::size_t>(read.size()) *
                                                  sizeof(PyObject *));
  if (!entries->memory.data()) {
    PyErr_NoMemory();
    throw nb::python_error();
  }
  // Owned by the capsule from here on: it releases what was held, however
  // the filling ends.
  PrintedEntries *filling = entries.get();
  nb::object owner = checked(PyCapsule_New(entries.release(), PRINTED, release_printed));
  std::vector<npy_intp> shown[NPY_MAXDIMS], to_stride(static_cast<std::size_t>(dims));
  npy_intp step = sizeof(PyObject *);
  for (int axis = dims - 1; axis >= 0; --axis) {
    shown[axis] = shown_indices(read.extent(axis), edge);
    to_stride[static_cast<std::size_t>(axis)] = step;
    step *= read.extent(axis);
  }
  std::size_t at[NPY_MAXDIMS] = {}; // into each axis's shown indices
  for (bool more = read.size() > 0; more;) {
    poll_interrupts();
    npy_intp from = 0, to = 0;
    for (int axis = 0; axis < dims; ++axis) {
      from += shown[axis][at[axis]] * read.stride(axis);
      to += shown[axis][at[axis]] * to_stride[static_cast<std::size_t>(axis)];
    }
    // An entry that is an object array is printed through its own entries.
    const nb::object entry = stored_object(read.data() + from);
    PyObject *held = entry.is_valid() ? held_entries(entry).release().ptr() : nullptr;
    std::memcpy(filling->memory.data() + to, &held, sizeof held);
    filling->held.push_back(to);
    more = false;
    for (int axis = dims - 1; axis >= 0 && !more; --axis) {
      more = ++at[axis] < shown[axis].size();
      if (!more) at[axis] = 0;
    }
  }
  Py_INCREF(read.descr()); // taken by the copy
  nb::object copy = checked(PyArray_NewFromDescr(
      &PyArray_Type, read.descr(), dims, const_cast<npy_intp *>(read.extents()), nullptr,
      filling->memory.data(), NPY_ARRAY_CARRAY_RO, nullptr));
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject *>(copy.ptr()), owner.release().ptr()) <
      0)
    throw nb::python_error();
  return copy;
}

} // namespace

nb::object held_to_print(nb::handle value) {
  PyObject *v = value.ptr();
  if (!PyArray_CheckExact(v) || PyArray_TYPE(reinterpret_cast<PyArrayObject *>(v)) != NPY_OBJECT)
    return held_entries(value);
  nb::object options = checked(PyImport_ImportModule("numpy")).attr("get_printoptions")();
  const npy_intp threshold = print_option(options, "threshold");
  const npy_intp edge = print_option(options, "edgeitems");
  // Read after the options, whose look-up runs Python code; the caller keeps
  // the array, and so the memory read, alive.
  const ArrayLayout read(reinterpret_cast<PyArrayObject *>(v));
  if (read.size() <= threshold) return held_entries(value);
  return summary_copy(read, edge);
}

} // namespace tamblix

#include "common/text_arrays.h"

#include "common/python_calls.h"

namespace tamblix {

nb::object zeroed_text_array(int ndim, const npy_intp *dims, std::size_t width) {
  PyArray_Descr *descr = PyArray_DescrNewFromType(NPY_UNICODE);
  if (!descr) throw nb::python_error();
  PyDataType_SET_ELSIZE(descr, static_cast<npy_intp>(width * sizeof(Py_UCS4)));
  return checked(PyArray_Zeros(ndim, const_cast<npy_intp *>(dims), descr, 0));
}

} // namespace tamblix

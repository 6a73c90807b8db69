// The fault-injection build's points at calls of NumPy's API (see
// common/fault_points.h), included at the end of common/numpy.h in that build.
//
// Each API function below is a macro that reads its entry of the API table; it
// becomes a call with a point before and after it.  Allocations, copies, casts,
// sorts and reductions are points (they can let the GIL go, or run Python code
// through an object array's entries or a subclass).  Left as they are: the
// accessors and flag tests (PyArray_DATA, PyArray_ISCARRAY, ...), reads of the
// type tables (PyArray_DescrFromType, PyArray_PromoteTypes, PyArray_EquivTypes,
// PyArray_TypeObjectFromType, PyArray_ScalarAsCtype, PyArray_CompareLists,
// PyArray_CheckAnyScalarExact, PyDataType_GetArrFuncs, PyDataMem_GetHandler,
// PyDataMem_SetHandler) and the helper macros that expand to one of the calls
// below (PyArray_SimpleNew, PyArray_ZEROS, PyArray_EMPTY, PyArray_FROM_O,
// PyArray_GETCONTIGUOUS, PyArray_ToScalar).  The accessors note a look at the
// array a test watches.
#pragma once

#include "common/fault_points.h"

// The API function that `name` reads from the table, as a reference to it.
#define TAMBLIX_NUMPY_API_FUNCTION(name)                                                     \
  namespace tamblix::fault::numpy_api {                                                      \
  inline decltype(auto) name##_function() { return (name); }                                \
  }

#ifdef PyArray_ArgSort
// The helper is expanded while PyArray_ArgSort still holds NumPy's own definition, so its body
// captures the table read; only then can the name be undefined and redefined. A macro that named
// itself would not be expanded again, so once the name is undefined the helper is the only route
// back to the table. The helper reads the entry on each call, not once when the header is
// included, so it sees the table as filled at that time. The #ifdef leaves a name alone when this
// NumPy header does not define it as a macro.
TAMBLIX_NUMPY_API_FUNCTION(PyArray_ArgSort)
#undef PyArray_ArgSort
#define PyArray_ArgSort(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_ArgSort_function(), __VA_ARGS__)
#endif
#ifdef PyArray_CastToType
TAMBLIX_NUMPY_API_FUNCTION(PyArray_CastToType)
#undef PyArray_CastToType
#define PyArray_CastToType(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_CastToType_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Concatenate
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Concatenate)
#undef PyArray_Concatenate
#define PyArray_Concatenate(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Concatenate_function(), __VA_ARGS__)
#endif
#ifdef PyArray_CopyInto
TAMBLIX_NUMPY_API_FUNCTION(PyArray_CopyInto)
#undef PyArray_CopyInto
#define PyArray_CopyInto(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_CopyInto_function(), __VA_ARGS__)
#endif
#ifdef PyArray_CopyAnyInto
TAMBLIX_NUMPY_API_FUNCTION(PyArray_CopyAnyInto)
#undef PyArray_CopyAnyInto
#define PyArray_CopyAnyInto(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_CopyAnyInto_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Correlate
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Correlate)
#undef PyArray_Correlate
#define PyArray_Correlate(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Correlate_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Correlate2
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Correlate2)
#undef PyArray_Correlate2
#define PyArray_Correlate2(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Correlate2_function(), __VA_ARGS__)
#endif
#ifdef PyArray_DescrConverter
TAMBLIX_NUMPY_API_FUNCTION(PyArray_DescrConverter)
#undef PyArray_DescrConverter
#define PyArray_DescrConverter(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_DescrConverter_function(), __VA_ARGS__)
#endif
#ifdef PyArray_DescrNewByteorder
TAMBLIX_NUMPY_API_FUNCTION(PyArray_DescrNewByteorder)
#undef PyArray_DescrNewByteorder
#define PyArray_DescrNewByteorder(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_DescrNewByteorder_function(), __VA_ARGS__)
#endif
#ifdef PyArray_DescrNewFromType
TAMBLIX_NUMPY_API_FUNCTION(PyArray_DescrNewFromType)
#undef PyArray_DescrNewFromType
#define PyArray_DescrNewFromType(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_DescrNewFromType_function(), __VA_ARGS__)
#endif
#ifdef PyArray_DescrFromScalar
TAMBLIX_NUMPY_API_FUNCTION(PyArray_DescrFromScalar)
#undef PyArray_DescrFromScalar
#define PyArray_DescrFromScalar(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_DescrFromScalar_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Empty
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Empty)
#undef PyArray_Empty
#define PyArray_Empty(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Empty_function(), __VA_ARGS__)
#endif
#ifdef PyArray_FillWithScalar
TAMBLIX_NUMPY_API_FUNCTION(PyArray_FillWithScalar)
#undef PyArray_FillWithScalar
#define PyArray_FillWithScalar(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_FillWithScalar_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Flatten
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Flatten)
#undef PyArray_Flatten
#define PyArray_Flatten(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Flatten_function(), __VA_ARGS__)
#endif
#ifdef PyArray_FromAny
TAMBLIX_NUMPY_API_FUNCTION(PyArray_FromAny)
#undef PyArray_FromAny
#define PyArray_FromAny(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_FromAny_function(), __VA_ARGS__)
#endif
#ifdef PyArray_FromArray
TAMBLIX_NUMPY_API_FUNCTION(PyArray_FromArray)
#undef PyArray_FromArray
#define PyArray_FromArray(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_FromArray_function(), __VA_ARGS__)
#endif
#ifdef PyArray_CheckFromAny
TAMBLIX_NUMPY_API_FUNCTION(PyArray_CheckFromAny)
#undef PyArray_CheckFromAny
#define PyArray_CheckFromAny(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_CheckFromAny_function(), __VA_ARGS__)
#endif
#ifdef PyArray_EnsureArray
TAMBLIX_NUMPY_API_FUNCTION(PyArray_EnsureArray)
#undef PyArray_EnsureArray
#define PyArray_EnsureArray(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_EnsureArray_function(), __VA_ARGS__)
#endif
#ifdef PyArray_IterNew
TAMBLIX_NUMPY_API_FUNCTION(PyArray_IterNew)
#undef PyArray_IterNew
#define PyArray_IterNew(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_IterNew_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Max
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Max)
#undef PyArray_Max
#define PyArray_Max(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Max_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Min
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Min)
#undef PyArray_Min
#define PyArray_Min(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Min_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Sum
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Sum)
#undef PyArray_Sum
#define PyArray_Sum(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Sum_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Prod
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Prod)
#undef PyArray_Prod
#define PyArray_Prod(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Prod_function(), __VA_ARGS__)
#endif
#ifdef PyArray_CumSum
TAMBLIX_NUMPY_API_FUNCTION(PyArray_CumSum)
#undef PyArray_CumSum
#define PyArray_CumSum(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_CumSum_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Mean
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Mean)
#undef PyArray_Mean
#define PyArray_Mean(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Mean_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Std
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Std)
#undef PyArray_Std
#define PyArray_Std(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Std_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Any
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Any)
#undef PyArray_Any
#define PyArray_Any(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Any_function(), __VA_ARGS__)
#endif
#ifdef PyArray_All
TAMBLIX_NUMPY_API_FUNCTION(PyArray_All)
#undef PyArray_All
#define PyArray_All(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_All_function(), __VA_ARGS__)
#endif
#ifdef PyArray_ArgMax
TAMBLIX_NUMPY_API_FUNCTION(PyArray_ArgMax)
#undef PyArray_ArgMax
#define PyArray_ArgMax(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_ArgMax_function(), __VA_ARGS__)
#endif
#ifdef PyArray_ArgMin
TAMBLIX_NUMPY_API_FUNCTION(PyArray_ArgMin)
#undef PyArray_ArgMin
#define PyArray_ArgMin(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_ArgMin_function(), __VA_ARGS__)
#endif
#ifdef PyArray_MultiIterNew
TAMBLIX_NUMPY_API_FUNCTION(PyArray_MultiIterNew)
#undef PyArray_MultiIterNew
#define PyArray_MultiIterNew(...) TAMBLIX_AROUND_SEEN(::tamblix::fault::numpy_api::PyArray_MultiIterNew_function()(__VA_ARGS__))
#endif
#ifdef PyArray_New
TAMBLIX_NUMPY_API_FUNCTION(PyArray_New)
#undef PyArray_New
#define PyArray_New(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_New_function(), __VA_ARGS__)
#endif
#ifdef PyArray_NewCopy
TAMBLIX_NUMPY_API_FUNCTION(PyArray_NewCopy)
#undef PyArray_NewCopy
#define PyArray_NewCopy(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_NewCopy_function(), __VA_ARGS__)
#endif
#ifdef PyArray_NewFromDescr
TAMBLIX_NUMPY_API_FUNCTION(PyArray_NewFromDescr)
#undef PyArray_NewFromDescr
#define PyArray_NewFromDescr(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_NewFromDescr_function(), __VA_ARGS__)
#endif
#ifdef PyArray_NewLikeArray
TAMBLIX_NUMPY_API_FUNCTION(PyArray_NewLikeArray)
#undef PyArray_NewLikeArray
#define PyArray_NewLikeArray(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_NewLikeArray_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Newshape
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Newshape)
#undef PyArray_Newshape
#define PyArray_Newshape(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Newshape_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Reshape
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Reshape)
#undef PyArray_Reshape
#define PyArray_Reshape(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Reshape_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Resize
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Resize)
#undef PyArray_Resize
#define PyArray_Resize(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Resize_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Partition
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Partition)
#undef PyArray_Partition
#define PyArray_Partition(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Partition_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Ravel
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Ravel)
#undef PyArray_Ravel
#define PyArray_Ravel(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Ravel_function(), __VA_ARGS__)
#endif
#ifdef PyArray_ResultType
TAMBLIX_NUMPY_API_FUNCTION(PyArray_ResultType)
#undef PyArray_ResultType
#define PyArray_ResultType(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_ResultType_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Return
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Return)
#undef PyArray_Return
#define PyArray_Return(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Return_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Scalar
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Scalar)
#undef PyArray_Scalar
#define PyArray_Scalar(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Scalar_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Sort
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Sort)
#undef PyArray_Sort
#define PyArray_Sort(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Sort_function(), __VA_ARGS__)
#endif
#ifdef PyArray_LexSort
TAMBLIX_NUMPY_API_FUNCTION(PyArray_LexSort)
#undef PyArray_LexSort
#define PyArray_LexSort(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_LexSort_function(), __VA_ARGS__)
#endif
#ifdef PyArray_SearchSorted
TAMBLIX_NUMPY_API_FUNCTION(PyArray_SearchSorted)
#undef PyArray_SearchSorted
#define PyArray_SearchSorted(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_SearchSorted_function(), __VA_ARGS__)
#endif
#ifdef PyArray_TakeFrom
TAMBLIX_NUMPY_API_FUNCTION(PyArray_TakeFrom)
#undef PyArray_TakeFrom
#define PyArray_TakeFrom(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_TakeFrom_function(), __VA_ARGS__)
#endif
#ifdef PyArray_PutTo
TAMBLIX_NUMPY_API_FUNCTION(PyArray_PutTo)
#undef PyArray_PutTo
#define PyArray_PutTo(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_PutTo_function(), __VA_ARGS__)
#endif
#ifdef PyArray_View
TAMBLIX_NUMPY_API_FUNCTION(PyArray_View)
#undef PyArray_View
#define PyArray_View(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_View_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Zeros
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Zeros)
#undef PyArray_Zeros
#define PyArray_Zeros(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Zeros_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Pack
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Pack)
#undef PyArray_Pack
#define PyArray_Pack(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Pack_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Byteswap
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Byteswap)
#undef PyArray_Byteswap
#define PyArray_Byteswap(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Byteswap_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Squeeze
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Squeeze)
#undef PyArray_Squeeze
#define PyArray_Squeeze(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Squeeze_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Transpose
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Transpose)
#undef PyArray_Transpose
#define PyArray_Transpose(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Transpose_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Nonzero
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Nonzero)
#undef PyArray_Nonzero
#define PyArray_Nonzero(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Nonzero_function(), __VA_ARGS__)
#endif
#ifdef PyArray_CountNonzero
TAMBLIX_NUMPY_API_FUNCTION(PyArray_CountNonzero)
#undef PyArray_CountNonzero
#define PyArray_CountNonzero(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_CountNonzero_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Where
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Where)
#undef PyArray_Where
#define PyArray_Where(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Where_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Repeat
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Repeat)
#undef PyArray_Repeat
#define PyArray_Repeat(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Repeat_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Round
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Round)
#undef PyArray_Round
#define PyArray_Round(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Round_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Clip
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Clip)
#undef PyArray_Clip
#define PyArray_Clip(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Clip_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Choose
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Choose)
#undef PyArray_Choose
#define PyArray_Choose(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Choose_function(), __VA_ARGS__)
#endif
#ifdef PyArray_Compress
TAMBLIX_NUMPY_API_FUNCTION(PyArray_Compress)
#undef PyArray_Compress
#define PyArray_Compress(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_Compress_function(), __VA_ARGS__)
#endif
#ifdef PyArray_GetField
TAMBLIX_NUMPY_API_FUNCTION(PyArray_GetField)
#undef PyArray_GetField
#define PyArray_GetField(...) TAMBLIX_CALL(::tamblix::fault::numpy_api::PyArray_GetField_function(), __VA_ARGS__)
#endif

// An item read (the scalar it makes, or an object array's entry).
#define PyArray_GETITEM(...) TAMBLIX_CALL(PyArray_GETITEM, __VA_ARGS__)
#define PyArray_SETITEM(...) TAMBLIX_CALL(PyArray_SETITEM, __VA_ARGS__)

// The accessors: a look at the array, no point.
#define PyArray_NDIM(arr) PyArray_NDIM(::tamblix::fault::looked_at(arr))
#define PyArray_DATA(arr) PyArray_DATA(::tamblix::fault::looked_at(arr))
#define PyArray_BYTES(arr) PyArray_BYTES(::tamblix::fault::looked_at(arr))
#define PyArray_DIMS(arr) PyArray_DIMS(::tamblix::fault::looked_at(arr))
#define PyArray_SHAPE(arr) PyArray_SHAPE(::tamblix::fault::looked_at(arr))
#define PyArray_STRIDES(arr) PyArray_STRIDES(::tamblix::fault::looked_at(arr))
#define PyArray_DIM(arr, n) PyArray_DIM(::tamblix::fault::looked_at(arr), n)
#define PyArray_STRIDE(arr, n) PyArray_STRIDE(::tamblix::fault::looked_at(arr), n)
#define PyArray_BASE(arr) PyArray_BASE(::tamblix::fault::looked_at(arr))
#define PyArray_DESCR(arr) PyArray_DESCR(::tamblix::fault::looked_at(arr))
#define PyArray_DTYPE(arr) PyArray_DTYPE(::tamblix::fault::looked_at(arr))
#define PyArray_FLAGS(arr) PyArray_FLAGS(::tamblix::fault::looked_at(arr))
#define PyArray_CHKFLAGS(arr, flags) PyArray_CHKFLAGS(::tamblix::fault::looked_at(arr), flags)
#define PyArray_ENABLEFLAGS(arr, flags) PyArray_ENABLEFLAGS(::tamblix::fault::looked_at(arr), flags)
#define PyArray_CLEARFLAGS(arr, flags) PyArray_CLEARFLAGS(::tamblix::fault::looked_at(arr), flags)
#define PyArray_TYPE(arr) PyArray_TYPE(::tamblix::fault::looked_at(arr))
#define PyArray_ITEMSIZE(arr) PyArray_ITEMSIZE(::tamblix::fault::looked_at(arr))

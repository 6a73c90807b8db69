"""Sorting and distinct values of arrays."""

from tamblix._native.algorithms import np_sort, np_unique

__all__ = ["np_sort", "np_unique"]

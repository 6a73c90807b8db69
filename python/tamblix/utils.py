"""Utilities of the platform library: securities identifiers."""

from tamblix._native.isin import is_valid_isin

__all__ = ["is_valid_isin"]

"""Brazilian company-registry numbers (CNPJ), numeric and alphanumeric."""

from tamblix._native.cnpj import CNPJ

__all__ = ["CNPJ"]

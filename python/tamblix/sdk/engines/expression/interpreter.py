"""Parse service, parse cache, subtree listing and the evaluator."""

from tamblix._native import operators as _operators  # noqa: E402

within_in = _operators.within_in
within_not_in = _operators.within_not_in
logical_or = _operators.logical_or
logical_and = _operators.logical_and
atom_not = _operators.atom_not

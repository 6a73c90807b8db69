"""Display texts of numbers: ``format_property(value, code)["value"]``.

A format code is, in this order::

    ["$"] ["L"] ["S"] ["N" | "%"] digits

- ``$``: currency, a dollar sign before the number and after any minus sign
  (``-$1,234.50``).
- ``L``: large numbers scaled by thousands with a suffix: ``K`` from 1,000,
  ``M`` from 1,000,000, ``B`` from 1,000,000,000 (a value that rounds up to the
  next thousand takes the next suffix: 999,999.6 under ``LN0`` is ``1M``).
- ``S``: thousands grouped by a blank (``123 456``) instead of a comma
  (``123,456``).
- ``N``: a plain number (the default when neither ``N`` nor ``%`` is given).
- ``%``: a percentage, the value times 100 followed by ``%``; not combined with
  ``$`` or ``L``.
- ``digits``: one or two decimal digits, the number of decimal places (0 to 20),
  rounded to the nearest (ties by the exact binary value).

Examples: 1.2345 ``N2`` -> ``1.23``; 0.234567 ``%2`` -> ``23.46%``; 123.456
``$0`` -> ``$123``; 123456.789 ``LN2`` -> ``123.46K``, ``$S0`` -> ``$123 457``,
``N2`` -> ``123,456.79``.

The value is any number (booleans count as 0 and 1), or a text that reads as
one; integers keep all their digits unless scaled or made a percentage. NaN and
the infinities give ``nan``, ``inf`` and ``-inf``; a value that rounds to zero
carries no minus sign. Any other code raises ``ValueError``; a value that is no
number raises the host's float conversion error.
"""

from tamblix._native.formater import format_property

__all__ = ["format_property"]

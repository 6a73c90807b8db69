"""Stand-in for the sibling platform library ``tamblix`` and home of the formula engine."""

"""Formula functions: miscellaneous family."""

"""Formula functions: math family."""

"""Formula functions: date family."""

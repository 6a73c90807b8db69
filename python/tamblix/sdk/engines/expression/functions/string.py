"""Formula functions: string family."""

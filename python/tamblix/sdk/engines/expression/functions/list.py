"""Formula functions: list family."""

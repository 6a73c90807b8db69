"""Formula functions: logic family."""

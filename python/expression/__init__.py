"""The formula engine as a top-level module."""

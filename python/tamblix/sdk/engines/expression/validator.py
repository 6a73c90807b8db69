"""Validation and conversion of values entering and leaving the engine."""

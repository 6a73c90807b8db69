"""The engine facade."""

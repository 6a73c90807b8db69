"""Run-time settings read by the formula engine.

``settings`` is a plain object whose attributes may be reassigned at run time:

- ``ENGINES_EXPRESSION_DEFAULT_DATA_TYPES``: node kinds whose texts ``solve`` treats
  as variable names (default ``("cpp_var", "str_var")``).
- ``SIMPLE_UNIQUE_ID_LENGTH``: default length of random strings (default 16).
"""


class Settings:
    def __init__(self):
        self.ENGINES_EXPRESSION_DEFAULT_DATA_TYPES = ("cpp_var", "str_var")
        self.SIMPLE_UNIQUE_ID_LENGTH = 16


settings = Settings()

"""Function library framework: table, element-wise application, coercion and casts."""

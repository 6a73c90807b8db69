from tamblix.sdk.engines.expression.base import ExpressionEngine

__version__: str
Expression = ExpressionEngine

from tamblix.sdk.engines.expression.base import ExpressionEngine

Expression = ExpressionEngine

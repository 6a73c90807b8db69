"""Parse service, parse cache, subtree listing and the evaluator."""

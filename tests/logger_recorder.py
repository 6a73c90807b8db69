"""A stand-in for a family module's logger that records its deprecation notices."""


def record_deprecations(monkeypatch, module):
    """Replaces `module.log` for the test; returns the list of (args, kwargs) of every
    `deprecated` call it receives."""
    received = []

    class Recorder:
        def deprecated(self, *args, **kwargs):
            received.append((args, kwargs))

    monkeypatch.setattr(module, "log", Recorder())
    return received

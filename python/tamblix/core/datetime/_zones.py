"""Time zones by name: None is UTC, names are IANA zone names."""

import datetime as _dt
from zoneinfo import ZoneInfo, ZoneInfoNotFoundError

UTC = _dt.timezone.utc


def zone(tz):
    """The tzinfo for None (UTC), a tzinfo, or an IANA zone name."""
    if tz is None:
        return UTC
    if isinstance(tz, _dt.tzinfo):
        return tz
    if isinstance(tz, str):
        try:
            return ZoneInfo(tz)
        except (ZoneInfoNotFoundError, ValueError, OSError):
            raise ValueError(f"Unknown time zone: {tz}") from None
    raise TypeError(f"A time zone must be a zone name or None, not {type(tz).__name__}")

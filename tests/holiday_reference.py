"""The independent holiday data the business-day calendar is checked against."""

import holidays


def reference_holidays(years):
    """Brazil's national holidays plus the financial market's Carnival and Corpus Christi.

    The market's holidays are picked by their English names, asked for explicitly: the
    package's default language is the country's own.
    """
    market = holidays.financial_holidays("BVMF", years=years, language="en_US")
    extra = {day for day, name in market.items() if name in ("Carnival", "Corpus Christi")}
    return set(holidays.Brazil(years=years)) | extra

"""The demo's report: what a session is worth at the player's settings and at every other setting of
the same amounts (figures), the sentences that say it (words), and the page that shows it (page);
the tables as the host reports them (table); what the advisor page works out from them, worked out
alike for the console (advice). docs/figures.md describes each figure."""

from . import advice, figures, page, table, words

__all__ = ["advice", "figures", "page", "table", "words"]

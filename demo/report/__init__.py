"""The demo's report: what a session is worth at the player's settings and at every other setting of
the same amounts (figures), the sentences that say it (words), and the page that shows it (page);
the tables as the host reports them (table). docs/figures.md describes each figure."""

from . import figures, page, table, words

__all__ = ["figures", "page", "table", "words"]

"""The demo's report: its figures, the words that say them and the page that shows them."""

from . import figures, page, table, words
from .legacy import (
    NEVER,
    SkippedWaits,
    configured_native,
    interval,
    live,
    longest_placement,
    native_columns,
    percent,
    sessions_alike,
    simulated,
    summary_lines,
    theoretical_edge,
    write_report,
)

__all__ = [
    "NEVER", "SkippedWaits", "configured_native", "figures", "interval", "live", "longest_placement",
    "native_columns", "page", "percent", "sessions_alike", "simulated", "summary_lines", "table",
    "theoretical_edge", "words", "write_report",
]  # fmt: skip

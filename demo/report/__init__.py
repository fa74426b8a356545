"""The demo's report: its figures, the words that say them and the page that shows them."""

from .legacy import *  # noqa: F403
from .legacy import _draw, _number  # noqa: F401

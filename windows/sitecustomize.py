"""The test environment of the Windows CPython under Wine (installed beside its packages).

Wine 8.0 has no WMI: Python's _wmi module crashes the process when `platform` queries it, so it
is blocked and `platform` takes its fallback.
"""

import sys

sys.modules["_wmi"] = None

"""Reference-leak checks in the manner of greenlet's leakcheck: repeat a call, collect, and compare
the interpreter's allocated blocks.

A call that leaks one object (an extra reference, a forgotten temporary) leaves at least one more
block allocated on every repetition, so the count grows in step with the number of calls. Caches
and free lists fill during the warm-up and give at most a few blocks of noise afterwards.

Under PYTHONMALLOC=malloc (the sanitizer run) the interpreter counts no blocks; the memory that
tracemalloc traces during the batches stands in for them. Caches settle more slowly under
tracing, so that mode warms up longer and tries more batches.

Before each count the interpreter's attribute cache is cleared: it keeps the names of recent
lookups, and a name made afresh at each call (at a new address each time under ASan's
quarantine) would otherwise count as kept memory until the cache's 4096 slots are full.
"""

import contextlib
import gc
import sys
import tracemalloc

# The smallest object leaks at least this many traced bytes.
_BYTES_PER_OBJECT = 16


class LeakError(AssertionError):
    pass


class _Discard:
    """An output stream that keeps nothing: what a checked call prints must not pile up in a
    capture buffer and count as its leak."""

    def write(self, text):
        return len(text)

    def flush(self):
        pass


def _counts_blocks():
    return sys.getallocatedblocks() > 0


def _settle():
    gc.collect()
    sys._clear_type_cache()


def assert_no_leak(call, *, calls=200, batches=None, warmup=20):
    """Fails when each of `batches` batches of `calls` calls of `call()` leaves memory behind that
    grows with the number of calls: a quarter of a block (or of the smallest object) per call or
    more. One batch below that passes, since a leak grows in every batch."""
    counts_blocks = _counts_blocks()
    if counts_blocks:
        measure, unit = sys.getallocatedblocks, 1
    else:
        # Traced from before the warm-up, and for longer: a cache entry traced in place of an
        # untraced one counts as growth until the caches hold only traced entries.
        measure, unit = (lambda: tracemalloc.get_traced_memory()[0]), _BYTES_PER_OBJECT
        warmup = max(warmup, 2 * calls)
        tracemalloc.start()
    batches = batches or (3 if counts_blocks else 10)
    growth = []
    try:
        with contextlib.redirect_stdout(_Discard()), contextlib.redirect_stderr(_Discard()):
            for _ in range(warmup):
                call()
            for _ in range(batches):
                _settle()
                before = measure()
                for _ in range(calls):
                    call()
                _settle()
                growth.append(measure() - before)
                if growth[-1] * 4 < calls * unit:
                    return
    finally:
        if not counts_blocks:
            tracemalloc.stop()
    what = "blocks" if counts_blocks else "traced bytes"
    raise LeakError(f"{what} grew by {growth} over {batches} batches of {calls} calls")

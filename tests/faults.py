"""Fault injection: host modules whose call number k raises.

    faults = Faults(fail_at=None)                 # a clean run records every host call
    monkeypatch.setattr(quorvane, "Spinwright", faults.wrap(scripted_spinwright))
    monkeypatch.setattr(quorvane, "time", faults.wrap(scripted_time))
    ...run...; total = len(faults.calls)
    for k in range(total): the same run with Faults(fail_at=k) ends with InjectedFault(k)

`each_fault` does this loop.

Every call through a wrapped object counts, in one sequence across all wrapped objects, and so
do calls of the objects they return (a live graph window), except plain data (numbers, texts,
lists, tuples, dicts), which pass unwrapped. Submodules (`os.path`) are wrapped as well.
"""

import types

PLAIN = (type(None), bool, int, float, complex, str, bytes, list, tuple, dict, set, frozenset)


class InjectedFault(Exception):
    """The error of the failing host call; its args are the call's number and name."""


class Faults:
    def __init__(self, fail_at=None, error=InjectedFault):
        self.fail_at = fail_at
        self.error = error
        self.calls = []  # names of the calls made, in order

    def rewind(self):
        """Counts from 0 again, so that a repeated run fails at the same call."""
        self.calls.clear()

    def wrap(self, target, name=None):
        return _Wrapped(target, self, name or getattr(target, "__name__", type(target).__name__))

    def _call(self, name, function, args, kwargs):
        number = len(self.calls)
        self.calls.append(name)
        if number == self.fail_at:
            raise self.error(number, name)
        result = function(*args, **kwargs)
        return result if isinstance(result, PLAIN) else self.wrap(result, f"{name}()")


class _Wrapped:
    __slots__ = ("_target", "_faults", "_name")

    def __init__(self, target, faults, name):
        object.__setattr__(self, "_target", target)
        object.__setattr__(self, "_faults", faults)
        object.__setattr__(self, "_name", name)

    def __getattr__(self, attribute):
        value = getattr(self._target, attribute)
        if callable(value) or isinstance(value, types.ModuleType):
            return _Wrapped(value, self._faults, f"{self._name}.{attribute}")
        return value

    def __call__(self, *args, **kwargs):
        return self._faults._call(self._name, self._target, args, kwargs)

    def __repr__(self):
        return f"<wrapped {self._name}>"


def each_fault(run, install):
    """Runs `run()` once with every host call working, then once for each call k that it made,
    with call k failing. `install(faults)` puts the wrapped host objects in place before each
    run. Yields (k, name of call k, the error the run ended with, or None if it ended without)."""
    clean = Faults()
    install(clean)
    run()
    for k, name in enumerate(clean.calls):
        install(Faults(fail_at=k))
        try:
            run()
        except InjectedFault as error:
            yield k, name, error
        else:
            yield k, name, None

"""The main job: loads both modules and shows the engine at work."""
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent
sys.path[:0] = [os.environ.get("QUORVANE_BUILD_LIB", str(ROOT / "build" / "lib")), str(ROOT / "host")]


def main():
    import Quorvane

    print("Quorvane loaded from", Quorvane.__file__)
    print("Stake rounding, ceil_to_nearest_13(value, step):")
    for value, step in [(27, 13), (13.01, 13), (2.61, 1.3), (50.7, 3.9), (100, 2.6), (-20, 13)]:
        print(f"  {value!r:>6} step {step!r:>4} -> {Quorvane.ceil_to_nearest_13(value, step)!r}")


if __name__ == "__main__":
    main()

"""The modules that the Quorvane engine imports when it loads.

The engine imports them from its native code, where the freezer's analysis cannot see them: the
host's own modules, the packages it depends on with the submodules it takes, and the standard
library's. A frozen host without one of them fails at `import Quorvane`.

pynput and PyAutoGUI choose their back end by platform when they are imported, pynput by a name
made at run time that the analysis cannot follow (PyInstaller's own hook for pynput finds its back
ends only by importing them, which fails on Linux without a display). So the back ends of the
platform being frozen for are named too: a host frozen without a display still loads.
"""

import sys

if sys.platform == "win32":
    BACK_ENDS = ["pynput.keyboard._win32", "pynput.mouse._win32", "pyautogui._pyautogui_win"]
elif sys.platform == "darwin":
    BACK_ENDS = ["pynput.keyboard._darwin", "pynput.mouse._darwin", "pyautogui._pyautogui_osx"]
else:
    BACK_ENDS = ["pynput.keyboard._xorg", "pynput.mouse._xorg", "pyautogui._pyautogui_x11"]

hiddenimports = BACK_ENDS + [
    # The host's own modules.
    "Spinwright",
    "Harbenko_Roulette",
    "Oddsbook",
    "Stat_Scope",
    # Packages and their submodules.
    "tkinter",
    "tkinter.messagebox",
    "tkinter.simpledialog",
    "imageio.v3",
    "pyautogui",
    "pynput.mouse",
    "PIL",
    "PIL.Image",
    "PIL.ImageTk",
    "numpy",
    # The standard library.
    "collections",
    "datetime",
    "decimal",
    "json",
    "math",
    "os",
    "random",
    "re",
    "threading",
    "time",
]

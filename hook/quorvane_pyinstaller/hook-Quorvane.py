"""The modules that the Quorvane engine imports when it loads.

The engine imports them from its native code, where the freezer's analysis cannot see them: the
host's own modules, the packages it depends on with the submodules it takes, and the standard
library's. A frozen host without one of them fails at `import Quorvane`.
"""

hiddenimports = [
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

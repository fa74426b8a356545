"""PyInstaller's hooks for the Quorvane modules, found through the `pyinstaller40` entry point."""

import os


def get_hook_dirs():
    return [os.path.dirname(__file__)]

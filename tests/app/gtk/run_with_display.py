#!/usr/bin/env python3
"""Runs a test program that needs a display under a virtual X server of its
own and passes on its exit code.

usage: run_with_display.py PROGRAM [ARGS...]
Exits 77 (skipped) when Xvfb is missing or in sanitizer builds."""
import os
import shutil
import subprocess
import sys
import tempfile

import virtual_display

SKIP = 77


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if os.environ.get("VM_SANITIZED"):
        print("SKIP: the window tests do not run in sanitizer builds")
        return SKIP
    if shutil.which("Xvfb") is None:
        print("SKIP: Xvfb not installed (scripts/setup installs it)")
        return SKIP
    home = tempfile.mkdtemp(prefix="vm_display_home_")
    try:
        server, env = virtual_display.start_xvfb(home)
        try:
            return subprocess.run(sys.argv[1:], env=env).returncode
        finally:
            virtual_display.stop(server)
    except RuntimeError as error:
        print("FAIL:", error)
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())

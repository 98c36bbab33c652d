#!/usr/bin/python3
# Runs one folder of Python unit tests for ctest. Exits 77 (reported as skipped) when a module
# the tests need is not installed, so a machine set up without the trainer packages says so.
# Usage: run_unittests.py DIR [--needs MODULE ...]

import importlib.util
import sys
import unittest


def main():
    folder = sys.argv[1]
    needs = sys.argv[sys.argv.index("--needs") + 1:] if "--needs" in sys.argv else []
    missing = [m for m in needs if importlib.util.find_spec(m) is None]
    if missing:
        print("skipped: Python modules missing: %s (scripts/bootstrap.sh --trainer installs them)"
              % ", ".join(missing))
        return 77
    suite = unittest.defaultTestLoader.discover(folder)
    result = unittest.TextTestRunner(verbosity=1).run(suite)
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())

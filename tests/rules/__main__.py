"""Runs one check of the package: python3 tests/rules CHECK ... (or python3 -m rules ...)."""
import os
import sys

sys.dont_write_bytecode = True  # the checks write nothing into the tree they read
if not __package__:  # run as a folder: its parent holds the package
    sys.path[0] = os.path.dirname(os.path.abspath(sys.path[0]))

from rules.breaches import main  # noqa: E402

sys.exit(main())

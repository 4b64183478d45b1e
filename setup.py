"""The build of the companion tools (metadata in pyproject.toml). It stops
at once, saying what is missing, when the Python it runs under cannot import
the packages the tools need: the usual cause is a virtual environment made
with another python3 than Debian's /usr/bin/python3."""

import importlib.util
import sys

NEEDED = ("numpy", "astropy", "matplotlib")
missing = [name for name in NEEDED if importlib.util.find_spec(name) is None]
if missing:
    sys.exit(f"korvendal-tools: {', '.join(missing)} cannot be imported by {sys.executable} (Python "
             f"{sys.version.split()[0]}). Make the environment with Debian's Python, which sees Debian's "
             "python3-numpy, python3-astropy and python3-matplotlib:\n"
             "  /usr/bin/python3 -m venv --system-site-packages ENV && ENV/bin/pip install --no-build-isolation .")

from setuptools import setup  # noqa: E402

setup()

"""Build of the compiled core of the Python package (korvendal._core).

The metadata is in pyproject.toml; this file adds what it cannot say: the
extension built from the C++ sources of src/ (all but the program's entry
point) and the binding in python/korvendal/_core.cpp, with Debian's compiler
and pybind11 and the program's floating-point flags, and the recommended
configurations of examples/ as package data.

It stops at once, saying what is missing, when the Python it runs under
cannot import what the build and the tools need: the usual cause is a
virtual environment made with another python3 than Debian's
/usr/bin/python3.
"""

import importlib.util
import sys

NEEDED = {"numpy": "python3-numpy", "astropy": "python3-astropy", "matplotlib": "python3-matplotlib",
          "pybind11": "python3-pybind11"}
_missing = [name for name in NEEDED if importlib.util.find_spec(name) is None]
if _missing:
    sys.exit(f"korvendal-tools: {', '.join(_missing)} cannot be imported by {sys.executable} (Python "
             f"{sys.version.split()[0]}). Make the environment with Debian's Python, which sees Debian's "
             f"{', '.join(NEEDED[n] for n in _missing)}:\n"
             "  /usr/bin/python3 -m venv --system-site-packages ENV && ENV/bin/pip install --no-build-isolation .")

import glob  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension  # noqa: E402
from setuptools import setup  # noqa: E402
from setuptools.command.build_py import build_py  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# The configurations a fit may start from by name (korvendal.Config.recommended).
RECOMMENDED = {"example": "config", "miles10": "config_miles10", "miles42": "config_miles42",
               "miles156": "config_miles156", "miles10_fast": "config_miles10_fast",
               "miles42_fast": "config_miles42_fast", "miles156_fast": "config_miles156_fast"}


class BuildPyWithConfigs(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "korvendal", "configs")
        os.makedirs(target, exist_ok=True)
        for name, source in RECOMMENDED.items():
            shutil.copyfile(os.path.join(HERE, "examples", source), os.path.join(target, name))


def core_sources():
    sources = sorted(glob.glob("src/**/*.cpp", recursive=True))
    sources.remove(os.path.join("src", "main.cpp"))
    return sources + [os.path.join("python", "korvendal", "_core.cpp")]


# Compile the sources on every core (0: as many jobs as processors).
ParallelCompile("KORVENDAL_BUILD_JOBS", default=0).install()

core = Pybind11Extension(
    "korvendal._core",
    core_sources(),
    include_dirs=["src"],
    # A changed header rebuilds the extension too.
    depends=sorted(glob.glob("src/**/*.h", recursive=True)),
    cxx_std=20,
    # As the CMake build: results must not depend on the compiler's freedom
    # to fuse or reorder floating-point operations.
    extra_compile_args=["-O3", "-DNDEBUG", "-ffp-contract=off", "-fno-fast-math"],
)

setup(ext_modules=[core], cmdclass={"build_py": BuildPyWithConfigs})

"""The installed package: the four commands, each listing its exit
statuses, and the modules imported from the installation, not from the
source tree. Runs where KORVENDAL_TOOLS_BIN names the installed commands (as
CTest sets it after installing the package into a fresh environment)."""

import os
import subprocess

import pytest

from conftest import SOURCE_DIR, TOOLS_BIN

pytestmark = pytest.mark.skipif(not TOOLS_BIN, reason="the package is not installed (KORVENDAL_TOOLS_BIN unset)")

COMMANDS = ["korvendal-prep", "korvendal-plot", "korvendal-batch", "korvendal-collect"]


@pytest.mark.parametrize("name", COMMANDS)
def test_command_installed_with_its_exit_statuses(name):
    proc = subprocess.run([os.path.join(TOOLS_BIN, name), "--help"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, cwd="/", env=dict(os.environ, PYTHONPATH=""))
    assert proc.returncode == 0, proc.stderr
    assert "exit status:" in proc.stdout and "\n  0  " in proc.stdout and "\n  2  " in proc.stdout


def test_modules_come_from_the_installation():
    code = ("import korvendal_io, korvendal_files, korvendal_grid, korvendal_catalogue as c; "
            "print(c.__file__); print(korvendal_io.read_folder.__name__)")
    proc = subprocess.run([os.path.join(TOOLS_BIN, "python"), "-c", code], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, cwd="/", env=dict(os.environ, PYTHONPATH=""))
    assert proc.returncode == 0, proc.stderr
    path = proc.stdout.split("\n")[0]
    assert not path.startswith(SOURCE_DIR + os.sep + "python"), path


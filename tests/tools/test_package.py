"""The installed package: the four commands, each listing its exit
statuses, and the modules imported from the installation, not from the
source tree. Runs where KORVENDAL_TOOLS_BIN names the installed commands (as
CTest sets it after installing the package into a fresh environment). The
install itself stops, naming what is missing, under a Python that cannot
import numpy, astropy and matplotlib."""

import os
import subprocess
import sys

import pytest

from conftest import SOURCE_DIR, TOOLS_BIN

installed = pytest.mark.skipif(not TOOLS_BIN, reason="the package is not installed (KORVENDAL_TOOLS_BIN unset)")

COMMANDS = ["korvendal-prep", "korvendal-plot", "korvendal-batch", "korvendal-collect"]


@installed
@pytest.mark.parametrize("name", COMMANDS)
def test_command_installed_with_its_exit_statuses(name):
    proc = subprocess.run([os.path.join(TOOLS_BIN, name), "--help"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, cwd="/", env=dict(os.environ, PYTHONPATH=""))
    assert proc.returncode == 0, proc.stderr
    assert "exit status:" in proc.stdout and "\n  0  " in proc.stdout and "\n  2  " in proc.stdout


@installed
def test_modules_come_from_the_installation():
    code = ("import korvendal.io, korvendal.files, korvendal.grid, korvendal.catalogue as c; "
            "print(c.__file__); print(c.read_folder.__name__)")
    proc = subprocess.run([os.path.join(TOOLS_BIN, "python"), "-c", code], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, cwd="/", env=dict(os.environ, PYTHONPATH=""))
    assert proc.returncode == 0, proc.stderr
    path = proc.stdout.split("\n")[0]
    assert not path.startswith(SOURCE_DIR + os.sep + "python"), path



def test_install_names_the_packages_it_cannot_import():
    # -S: no site packages, as under a python3 that is not Debian's.
    proc = subprocess.run([sys.executable, "-S", os.path.join(SOURCE_DIR, "setup.py"), "--name"], cwd=SOURCE_DIR,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert proc.returncode == 1
    assert "numpy, astropy, matplotlib" in proc.stderr and "cannot be imported by" in proc.stderr
    assert "/usr/bin/python3 -m venv --system-site-packages ENV" in proc.stderr


MODULES = ["korvendal.files", "korvendal.grid", "korvendal.io", "korvendal.catalogue", "korvendal.state",
           "korvendal.prep", "korvendal.plot", "korvendal.collect", "korvendal.batch", "korvendal.batch.job",
           "korvendal.batch.local", "korvendal.batch.slurm", "korvendal.batch.status", "korvendal.batch.seeds",
           "korvendal.batch.records", "korvendal.batch.cli"]


@pytest.mark.parametrize("module", MODULES)
def test_each_module_imports_alone_from_a_checkout(module):
    """First in a fresh interpreter, from the checkout's python/ without the
    compiled core: an import loop or a module needing the core fails here."""
    proc = subprocess.run([sys.executable, "-c", f"import {module}, sys; "
                           "print('korvendal._core' in sys.modules)"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, cwd=os.path.join(SOURCE_DIR, "python"),
                          env=dict(os.environ, PYTHONPATH=""))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.strip() == "False"


def test_commands_run_from_a_checkout():
    for command in ([sys.executable, "-m", "korvendal.batch", "--help"],
                    [sys.executable, os.path.join(SOURCE_DIR, "tools", "korvendal-collect"), "--help"]):
        proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              cwd=os.path.join(SOURCE_DIR, "python"), env=dict(os.environ, PYTHONPATH=""))
        assert proc.returncode == 0 and "exit status:" in proc.stdout, proc.stderr


def test_old_module_names_warn_and_give_the_same_functions():
    code = ("import warnings; warnings.simplefilter('error'); import korvendal_io")
    proc = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          cwd=os.path.join(SOURCE_DIR, "python"), env=dict(os.environ, PYTHONPATH=""))
    assert proc.returncode == 1 and "korvendal_io is now korvendal.io" in proc.stderr
    code = ("import warnings; warnings.simplefilter('ignore'); import korvendal_io, korvendal_catalogue, korvendal.io, "
            "korvendal.catalogue; assert korvendal_io.read_result is korvendal.io.read_result; "
            "assert korvendal_io.read_folder is korvendal.catalogue.read_folder; "
            "assert korvendal_catalogue.galaxy_row is korvendal.catalogue.galaxy_row")
    proc = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          cwd=os.path.join(SOURCE_DIR, "python"), env=dict(os.environ, PYTHONPATH=""))
    assert proc.returncode == 0, proc.stderr

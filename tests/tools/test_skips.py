"""Skipped tests are reported as skips: a pytest suite whose every test was
skipped ends with the status CTest is told to take for a skip, so a run with
no cluster shows the cluster suite as "Skipped", never "Passed"."""

import os
import re
import subprocess
import sys

import pytest

from conftest import SKIPPED_STATUS, SOURCE_DIR


def run_suite(name, env):
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           os.path.join(SOURCE_DIR, "tests", "tools", name)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)


def test_a_suite_with_every_test_skipped_ends_with_the_skip_status():
    env = {k: v for k, v in os.environ.items() if k != "SLURM_CONF"}
    proc = run_suite("test_batch_slurm.py", env)
    assert proc.returncode == SKIPPED_STATUS, proc.stdout
    assert re.search(r"^\d+ skipped in ", proc.stdout, re.M), proc.stdout


def test_ctest_takes_that_status_for_a_skip_in_every_pytest_suite():
    """The build folder's test file, from which CTest runs the suites, gives
    every pytest suite the skip status."""
    path = "CTestTestfile.cmake"
    if not os.path.exists(path):
        pytest.skip("not run from a build folder")
    with open(path) as f:
        text = f.read()
    suites = re.findall(r'add_test\(\[=\[(\w+)\]=\] [^\n]*"-m" "pytest"', text)
    assert "tools_batch_slurm" in suites and "known_answer_mocks" in suites, suites
    for suite in suites:
        properties = re.search(rf"set_tests_properties\(\[=\[{suite}\]=\] PROPERTIES ([^\n]*)", text).group(1)
        assert f'SKIP_RETURN_CODE "{SKIPPED_STATUS}"' in properties, suite

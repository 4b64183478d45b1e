"""korvendal-batch --slurm on a running Slurm cluster (SLURM_CONF pointing at
its configuration, as .ci/slurm-up sets up); skipped without one."""

import os
import shutil
import subprocess
import time

import pytest

from batch_support import assert_same_as_serial, four_galaxy_rows, serial_results
from conftest import grid_text, run_tool

pytestmark = pytest.mark.skipif(
    not os.environ.get("SLURM_CONF") or shutil.which("sbatch") is None,
    reason="no Slurm cluster (SLURM_CONF unset or sbatch missing)")


def batch(program, folder, *args):
    return run_tool("korvendal-batch", "--program", program, "--poll", "1", *args, cwd=folder)


def test_job_array_gives_the_serial_result_files_and_lists_failures(program, workdir):
    serial = serial_results(program, workdir, 7)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows(extra_missing=True), idum=7))
    proc = batch(program, workdir, "grid.in", "--slurm", "-j", "2", "--slurm-opts", "--time=10 --job-name=kvtest")
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert "submitted Slurm job array" in proc.stdout and "--array=1-5%2" in proc.stdout
    assert "FAILED galaxy 5 (missing.txt): exit status 2" in proc.stderr
    assert_same_as_serial(workdir, serial)


def test_no_wait_then_status(program, workdir):
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows()[:2], idum=5))
    proc = batch(program, workdir, "grid.in", "--slurm", "--no-wait")
    assert proc.returncode == 0, proc.stderr
    job = proc.stdout.split("submitted Slurm job array ")[1].split()[0]
    deadline = time.time() + 300
    while subprocess.run(["squeue", "-h", "-j", job], stdout=subprocess.PIPE, text=True).stdout.strip():
        assert time.time() < deadline, "the job array did not end"
        time.sleep(1)
    proc = batch(program, workdir, "grid.in", "--status")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "2 of 2 galaxies done" in proc.stdout

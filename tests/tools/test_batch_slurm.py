"""korvendal-batch --slurm on a running Slurm cluster (SLURM_CONF pointing at
its configuration, as .ci/slurm-up sets up, with a MaxArraySize of 50);
skipped without one."""

import os
import re
import shutil
import subprocess
import time

import pytest

from batch_support import (BROKEN_MASKS, assert_same_as_serial, fitted_ranges, four_galaxy_rows, rows,  # noqa: F401
                           serial_results, serial_run, tool_runs, write_broken_masks)
from conftest import grid_text, run_tool

pytestmark = pytest.mark.skipif(
    not os.environ.get("SLURM_CONF") or shutil.which("sbatch") is None,
    reason="no Slurm cluster (SLURM_CONF unset or sbatch missing)")


def batch(program, folder, *args):
    return run_tool("korvendal-batch", "--program", program, "--poll", "1", *args, cwd=folder)


def test_job_array_gives_the_serial_result_files_and_lists_failures(program, workdir):
    serial = serial_results(program, workdir, 7)
    write_broken_masks(workdir)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows(extra_broken=True), idum=7))
    proc = batch(program, workdir, "grid.in", "--slurm", "-j", "2", "--slurm-opts", "--time=10 --job-name=kvtest")
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert "submitted Slurm job array" in proc.stdout and "--array=1-5%2" in proc.stdout
    assert "FAILED galaxy 5 (NGC3522_SDSS_DR8.txt): exit status 2" in proc.stderr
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


def max_array_size():
    out = subprocess.run(["scontrol", "show", "config"], stdout=subprocess.PIPE, text=True).stdout
    return int(re.search(r"^MaxArraySize\s*=\s*(\d+)", out, re.M).group(1))


def wait_for(jobs, deadline):
    while subprocess.run(["squeue", "-h", "-j", ",".join(jobs)], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, text=True).stdout.strip():
        assert time.time() < deadline, "the job arrays did not end"
        time.sleep(0.5)


def test_survey_larger_than_an_array_cancelled_and_run_again(program, workdir):
    """More jobs than an array may hold go in several arrays, -j limiting
    the tasks running at once over all of them; cancelled part way and run
    again (by default as few jobs as fit one array), the survey fits only the
    galaxies without a result, each as the serial run does."""
    size = max_array_size()
    n = size + 2
    serial = serial_run(program, workdir, n, 9)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(rows(n), idum=9))
    proc = batch(program, workdir, "grid.in", "--slurm", "-j", "2", "--per-job", "1", "--no-wait")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    jobs = re.findall(r"submitted Slurm job array (\d+) \((\d+) galaxies in \d+ jobs of up to 1, --array=(\S+)\)",
                      proc.stdout)
    assert [(g, a) for _, g, a in jobs] == [(str(size - 1), f"1-{size - 1}%2"), ("3", "1-3%2")], proc.stdout
    ids = [j for j, _, _ in jobs]
    outputs = [os.path.join(workdir, "out", f"g{k}.out") for k in range(1, n + 1)]
    deadline = time.time() + 300
    while sum(map(os.path.exists, outputs)) < 4:
        assert time.time() < deadline, "no galaxy ended"
        time.sleep(0.05)
    subprocess.run(["scancel", *ids], check=True)
    wait_for(ids, deadline)
    done = {k: os.path.getmtime(p) for k, p in enumerate(outputs, start=1) if os.path.exists(p)}
    assert len(done) < n, "the survey ended before it was cancelled"
    state = os.path.join(workdir, ".korvendal-batch", "grid.in")
    before = tool_runs(state)

    proc = batch(program, workdir, "grid.in", "--slurm")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    todo = n - len(done)
    per_job = -(-todo // (size - 1))
    n_jobs = -(-todo // per_job)
    assert f"({todo} galaxies in {n_jobs} jobs of up to {per_job}, --array={'1-' if n_jobs > 1 else ''}{n_jobs})" \
        in proc.stdout
    assert f"{n} of {n} galaxies done" in proc.stdout
    again = sorted(k for r in fitted_ranges(state, before) for k in r)
    assert again == [k for k in range(1, n + 1) if k not in done]
    assert {k: os.path.getmtime(outputs[k - 1]) for k in done} == done
    assert_same_as_serial(workdir, serial)

"""What a galaxy has come to, as korvendal-batch (its run and --status) and
korvendal-collect tell it, on a folder with cut, empty, random, copied,
foreign and re-pointed results; a batch stopped by SIGTERM; rows whose input
files are missing; rows after the N_fits-th."""

import glob
import os
import re
import shutil
import signal
import subprocess
import time

import numpy as np
import pytest
from astropy.table import Table

from batch_support import rows
from conftest import ROW, grid_text, run_tool, tool_command, tool_env, write_blue_flagged

from korvendal import files as korvendal_files
from korvendal import state as korvendal_state

STATE = os.path.join(".korvendal-batch", "grid.in")
NGC = ROW.replace("NGC3522_SDSS_DR8.txt", "'spectra/NGC3522_SDSS_DR8.txt'")
BLUE = ROW.replace("NGC3522_SDSS_DR8.txt", "blue.txt")


def batch(program, folder, *args):
    return run_tool("korvendal-batch", "--program", program, *args, cwd=folder)


def batch_statuses(proc, n):
    """Each galaxy's status as the batch's report words it."""
    words = [("FAILED galaxy", "failed"), ("not done:", "running"), ("is the fit of spectrum", "foreign"),
             ("fitted with seed", "reseeded"), ("inputs changed", "changed"), ("not run yet:", "missing")]
    found = {k: "done" for k in range(1, n + 1)}
    for line in (proc.stdout + proc.stderr).split("\n"):
        m = re.search(r"galaxy (\d+) \(", line)
        for text, status in words:
            if m and text in line:
                found[int(m.group(1))] = status
    return found


def collect_statuses(folder):
    proc = run_tool("korvendal-collect", "grid.in", "-o", "cat.fits", cwd=folder)
    assert proc.returncode == 0, proc.stderr
    t = Table.read(os.path.join(folder, "cat.fits"))
    return {int(r): str(s).strip() for r, s in zip(t["row"], t["status"])}, t


def test_batch_status_and_collect_agree(program, workdir):
    write_blue_flagged(workdir)
    grid_rows = [NGC.format(out=f"g{k}.out") for k in range(1, 11)]
    grid_rows[6] = BLUE.format(out="g7.out")

    def write_grid():
        with open(os.path.join(workdir, "grid.in"), "w") as f:
            f.write(grid_text(grid_rows).replace("\nspectra/\n", "\n./\n"))

    write_grid()
    proc = batch(program, workdir, "grid.in", "-j", "4")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    out = lambda k: os.path.join(workdir, "out", f"g{k}.out")  # noqa: E731
    with open(out(2)) as f:
        text = f.read()
    with open(out(2), "w") as f:
        f.write(text[:len(text) // 2])  # cut
    open(out(3), "w").close()  # empty
    with open(out(4), "wb") as f:
        f.write(os.urandom(5000))  # random bytes
    shutil.copy(out(1), out(5))  # the same spectrum's result, fitted with row 1's seed
    shutil.copy(out(7), out(6))  # another spectrum's result
    grid_rows[7] = BLUE.format(out="g8.out")  # row 8 pointed at another spectrum
    write_grid()
    locks = korvendal_state.GalaxyLocks(os.path.join(workdir, STATE))
    assert locks.take(9)  # galaxy 9 is being fitted
    for name in ("g10.out", "g10.out.log"):
        os.remove(os.path.join(workdir, "out", name))

    expected = {1: "done", 2: "failed", 3: "failed", 4: "failed", 5: "reseeded", 6: "foreign", 7: "done",
                8: "foreign", 9: "running", 10: "missing"}
    status = batch(program, workdir, "grid.in", "--status")
    assert status.returncode == 1
    assert batch_statuses(status, 10) == expected, status.stdout + status.stderr
    assert "out/g6.out is the fit of spectrum blue.txt, the row names spectra/NGC3522_SDSS_DR8.txt" in status.stderr
    assert "fitted with seed -7; the grid gives row 5 seed -11" in status.stderr
    found, t = collect_statuses(workdir)
    assert found == expected
    assert list(t["grid_seed"]) == [-7 - (k - 1) for k in range(1, 11)]
    assert t["seed"][4] == -7 and t["seed"][0] == -7
    assert not np.isfinite(np.ma.filled(t["vd"], np.nan)[[5, 7]]).any()  # no foreign values under a row
    assert "cannot be read" in t["reason"][1] and "truncated" in t["reason"][1]

    # The run fits the cut, empty, random and missing ones again and leaves
    # the others as they are.
    proc = batch(program, workdir, "grid.in", "-j", "2")
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert "10 galaxies in grid.in, 2 done already, 4 to run, 1 held by another job or run" in proc.stderr
    again = {**expected, 2: "done", 3: "done", 4: "done", 10: "done"}
    assert batch_statuses(proc, 10) == again, proc.stdout + proc.stderr
    assert batch_statuses(batch(program, workdir, "grid.in", "--status"), 10) == again
    assert collect_statuses(workdir)[0] == again
    locks.release(9)


def test_sigterm_is_passed_on_and_the_batch_exits_143(program, workdir):
    """A stopped local batch: each program removes its own placeholder, each
    galaxy's log ends with its status, the tool exits 128 + 15."""
    with open(os.path.join(workdir, "config")) as f:
        lines = f.read().split("\n")
    for number, text in {43: "1   [i_SkipExistingOutfiles]", 48: "200    [N_chains]", 73: "1000   [N_loops_FF]",
                         75: "500.0  [fN_sim_FF]", 76: "50000.0 [fNmax_steps_FF]"}.items():
        lines[number - 1] = text
    with open(os.path.join(workdir, "config"), "w") as f:
        f.write("\n".join(lines))
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(rows(2)))
    tool = subprocess.Popen([*tool_command("korvendal-batch"), "--program", program, "grid.in", "-j", "2"],
                            cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=tool_env())
    outputs = [os.path.join(workdir, "out", f"g{k}.out") for k in (1, 2)]
    deadline = time.time() + 60

    def placeholders():
        return sum(korvendal_files.output_kind(p)[0] == "placeholder" for p in outputs)

    while placeholders() < 2 and time.time() < deadline and tool.poll() is None:
        time.sleep(0.02)
    assert placeholders() == 2, "the fits did not start"
    tool.send_signal(signal.SIGTERM)
    stdout, stderr = tool.communicate(timeout=60)
    assert tool.returncode == 128 + signal.SIGTERM, stdout + stderr
    assert "stopped by signal 15" in stderr
    assert [korvendal_files.output_kind(p)[0] for p in outputs] == ["missing", "missing"]
    for p in outputs:
        with open(p + ".log") as f:
            assert f.read().rstrip().endswith("korvendal-batch: exit status 143")
    assert not glob.glob(os.path.join(workdir, "out", "*tmp*"))


@pytest.mark.parametrize("args", [["-j", "1"], ["--slurm"]])
def test_missing_input_files_found_before_anything_runs(program, workdir, tmp_path, args):
    """Run from the wrong folder, every row misses its files: nothing is run
    or submitted, and the message says where they were looked for."""
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(rows(2)))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    proc = batch(program, str(elsewhere), os.path.join(workdir, "grid.in"), *args)
    assert proc.returncode == 2, proc.stdout + proc.stderr
    assert f"none of the 2 galaxies to run has all its input files in {elsewhere}" in proc.stderr
    assert "galaxy 1 (NGC3522_SDSS_DR8.txt) is not run: input files missing" in proc.stderr
    assert "spectra/NGC3522_SDSS_DR8.txt (observed spectrum), config (configuration)" in proc.stderr
    assert not glob.glob(str(elsewhere / ".korvendal-batch" / "*" / "runs" / "*"))
    assert not os.path.exists(elsewhere / "out")


@pytest.mark.parametrize("n_fits, words", [
    (2, "N_fits is 2 but 1 more row follows row 2; it is left unread (raise N_fits to fit them)"),
    (1, "N_fits is 1 but 2 more rows follow row 1; they are left unread"),
    (3, None),
])
def test_rows_after_n_fits_are_named_on_standard_error(program, workdir, n_fits, words):
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(rows(3), n_fits=n_fits) + "\n\n")
    proc = batch(program, workdir, "grid.in", "--status")
    assert proc.returncode == 1
    if words is None:
        assert "warning" not in proc.stderr
    else:
        assert f"korvendal-batch: warning: grid.in: {words}" in proc.stderr

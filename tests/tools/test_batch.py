"""korvendal-batch on local cores: the serial run's result files, failures
reported, a second run doing only what is missing."""

import os

import pytest

from batch_support import assert_same_as_serial, four_galaxy_rows, serial_results
from conftest import grid_text, run_tool


def batch(program, folder, *args):
    return run_tool("korvendal-batch", "--program", program, *args, cwd=folder)


@pytest.mark.parametrize("idum", [7, 0, -3])
def test_one_job_per_galaxy_gives_the_serial_result_files(program, workdir, idum):
    serial = serial_results(program, workdir, idum)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows(), idum=idum))
    proc = batch(program, workdir, "grid.in", "-j", "2")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert_same_as_serial(workdir, serial)
    for k in range(1, 5):
        with open(os.path.join(workdir, "out", f"g{k}.out.log")) as f:
            assert f.read().rstrip().endswith("korvendal-batch: exit status 0")


def test_failure_listed_and_second_run_only_does_what_is_missing(program, workdir):
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows(extra_missing=True)))
    proc = batch(program, workdir, "grid.in", "-j", "2")
    assert proc.returncode == 1
    assert "FAILED galaxy 5 (missing.txt): exit status 2; log out/g5.out.log" in proc.stderr
    assert "4 of 5 galaxies done, 1 failed" in proc.stdout
    with open(os.path.join(workdir, "out", "g5.out.log")) as f:
        assert "missing.txt" in f.read()  # the program's own message, kept in the log

    # Second run: one finished galaxy removed, the failed one still failing.
    os.remove(os.path.join(workdir, "out", "g2.out"))
    stamp = os.path.getmtime(os.path.join(workdir, "out", "g1.out"))
    proc = batch(program, workdir, "grid.in", "-j", "2")
    assert proc.returncode == 1
    assert "3 done already, 2 to run" in proc.stdout
    assert os.path.getmtime(os.path.join(workdir, "out", "g1.out")) == stamp
    assert os.path.exists(os.path.join(workdir, "out", "g2.out"))

    proc = batch(program, workdir, "grid.in", "--status")
    assert proc.returncode == 1 and "FAILED galaxy 5" in proc.stderr


def test_placeholder_of_a_stopped_fit_is_run_again(program, workdir):
    """A fit killed after the output-exists test leaves the placeholder; with
    skipping on, the program would skip that galaxy for ever."""
    with open(os.path.join(workdir, "config")) as f:
        lines = f.read().split("\n")
    lines[42] = "1   [i_SkipExistingOutfiles]"
    with open(os.path.join(workdir, "config"), "w") as f:
        f.write("\n".join(lines))
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows()[:1]))
    with open(os.path.join(workdir, "out", "g1.out"), "w") as f:
        f.write("This file will be overwritten in a few minutes...\n")
    proc = batch(program, workdir, "grid.in", "-j", "1")
    assert proc.returncode == 0, proc.stderr
    with open(os.path.join(workdir, "out", "g1.out")) as f:
        assert "## Synthetic spectrum (Best Model) ##" in f.read()


@pytest.mark.parametrize("grid, words", [
    (grid_text(["galaxy.txt config base/miles10.base masks.txt CCM 0.0 150.0 x.out\n"]),
     "line 16: grid row 1 has fewer than 8 values (a path with a slash must be quoted)"),
    (grid_text(four_galaxy_rows()[:2], n_fits=3), "N_fits is 3 but the grid has only 2 rows"),
    (grid_text(four_galaxy_rows()[:1], mode="fit"), "fit_mode 'fit' is none of FIT, FXK, PDF"),
    (grid_text([four_galaxy_rows()[0]] * 2), "rows 1 and 2 write the same file out/g1.out"),
])
def test_unusable_grid(program, workdir, grid, words):
    with open(os.path.join(workdir, "bad.in"), "w") as f:
        f.write(grid)
    proc = batch(program, workdir, "bad.in", "-j", "2")
    assert proc.returncode == 2
    assert words in proc.stderr and "bad.in" in proc.stderr, proc.stderr
    assert not os.path.exists(os.path.join(workdir, "out", "g1.out.log"))


@pytest.mark.parametrize("dir_out, words", [
    ("out/", "exit status 0 but no output file"),
    ("./", "abandoned: the flux in the normalisation window is not positive (abort file)"),
])
def test_abandoned_galaxy_is_a_failure(program, workdir, dir_out, words):
    """A galaxy whose normalisation flux is not positive ends with status 0
    and an abort file named arq_out in the working folder, not a result."""
    with open(os.path.join(workdir, "spectra", "NGC3522_SDSS_DR8.txt")) as f:
        rows = [l.split() for l in f if l.strip()]
    with open(os.path.join(workdir, "negative.txt"), "w") as f:
        f.write("".join(f"{r[0]}  {-abs(float(r[1]))}  {r[2]}  {r[3]}\n" for r in rows))
    grid = grid_text(["negative.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  neg.out\n"])
    grid = grid.replace("\nspectra/\n", "\n./\n").replace("\nout/\n", f"\n{dir_out}\n")
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid)
    proc = batch(program, workdir, "grid.in", "-j", "1")
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert f"FAILED galaxy 1 (negative.txt): {words}" in proc.stderr

"""The four-galaxy grid the batch tests run serially and as one job per galaxy."""

import glob
import os

from conftest import ROW, grid_text, run_program, without_timing_line


BROKEN_MASKS = "broken.masks"


def write_broken_masks(folder):
    """A masks file the program stops on (exit status 2) at the galaxy
    whose row names it: its input files are all there."""
    with open(os.path.join(folder, BROKEN_MASKS), "w") as f:
        f.write("not a count\n")


def four_galaxy_rows(extra_broken=False):
    rows = [ROW.format(out=f"g{k}.out") for k in range(1, 5)]
    # One row spread over two lines with a comment after its last value.
    rows[2] = ROW.format(out="g3.out").replace("  CCM  ", "\n   CCM  ").rstrip("\n") + "   row 3 on two lines\n"
    if extra_broken:
        rows.append(f"NGC3522_SDSS_DR8.txt  config  'base/miles10.base'  {BROKEN_MASKS}  CCM  0.0  150.0  g5.out\n")
    return rows


def serial_results(program, folder, idum):
    """Result files of the serial run of the four galaxies, timing lines aside."""
    run_program(program, folder, grid_text(four_galaxy_rows(), idum=idum), "serial.in")
    results = {}
    for k in range(1, 5):
        path = os.path.join(folder, "out", f"g{k}.out")
        results[k] = without_timing_line(path)
        os.remove(path)
    return results


def assert_same_as_serial(folder, serial):
    for k, lines in serial.items():
        got = without_timing_line(os.path.join(folder, "out", f"g{k}.out"))
        assert got == lines, f"galaxy {k} differs from the serial run"


def rows(n, broken_at=None):
    """n rows of the example galaxy writing g1.out ... gN.out; the row at
    `broken_at` (from 1) names the masks file of write_broken_masks, which
    stops the program (exit status 2)."""
    out = [ROW.format(out=f"g{k}.out") for k in range(1, n + 1)]
    if broken_at is not None:
        out[broken_at - 1] = out[broken_at - 1].replace("masks.txt", BROKEN_MASKS)
    return out


def serial_run(program, folder, n, idum):
    """Result files of the serial run of rows(n), timing lines aside."""
    run_program(program, folder, grid_text(rows(n), idum=idum), "serial.in")
    results = {}
    for k in range(1, n + 1):
        path = os.path.join(folder, "out", f"g{k}.out")
        results[k] = without_timing_line(path)
        os.remove(path)
    return results


def fitted_ranges(state, since=()):
    """Galaxy numbers of every program run the batch made (from the names of
    the grids it wrote, runs/RUN/chunk-N.FIRST-LAST.in), one list per run,
    leaving out the runs of the tool in `since` (names of runs/)."""
    runs = []
    for path in glob.glob(os.path.join(state, "runs", "*", "chunk-*.in")):
        if os.path.basename(os.path.dirname(path)) in since:
            continue
        first, last = os.path.basename(path)[:-3].split(".")[1].split("-")
        runs.append(list(range(int(first), int(last) + 1)))
    return runs


def tool_runs(state):
    return set(os.listdir(os.path.join(state, "runs")))

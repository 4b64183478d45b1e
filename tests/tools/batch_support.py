"""The four-galaxy grid the batch tests run serially and as one job per galaxy."""

import os

from conftest import ROW, grid_text, run_program, without_timing_line


def four_galaxy_rows(extra_missing=False):
    rows = [ROW.format(out=f"g{k}.out") for k in range(1, 5)]
    # One row spread over two lines with a comment after its last value.
    rows[2] = ROW.format(out="g3.out").replace("  CCM  ", "\n   CCM  ").rstrip("\n") + "   row 3 on two lines\n"
    if extra_missing:
        rows.append("missing.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  g5.out\n")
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

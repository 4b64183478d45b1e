"""korvendal-batch on local cores: the serial run's result files, one galaxy
or several per job, failures reported, a second run (after a kill, or at the
same time) doing only what is missing."""

import collections
import os
import signal
import subprocess
import time

import numpy as np
import pytest

from batch_support import (BROKEN_MASKS, assert_same_as_serial, fitted_ranges, four_galaxy_rows, rows,  # noqa: F401
                           serial_results, serial_run, tool_runs, write_broken_masks)
from conftest import (ABANDONED, grid_text, run_tool, stage, tool_command, tool_env, without_timing_line,
                      write_abandoned_spectra)

from korvendal import files as korvendal_files
from korvendal.batch.seeds import extra_seed
from korvendal.grid import galaxy_seed
from korvendal import io as kio


def batch(program, folder, *args, stdin=None):
    if stdin is None:
        return run_tool("korvendal-batch", "--program", program, *args, cwd=folder)
    return subprocess.run([*tool_command("korvendal-batch"), "--program", program, *args], cwd=folder, input=stdin,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=tool_env())


INT_MIN, INT_MAX = -2**31, 2**31 - 1


@pytest.mark.parametrize("idum, seeds", [
    (0, [-123456, -123456, -123456]),
    (-1, [-1, -2, -3]),
    (1, [-1, -2, -3]),
    (INT_MIN, [INT_MIN, -2, -3]),  # the most negative seed seeds like -1
    (INT_MAX, [-INT_MAX, INT_MIN, -2]),
    (INT_MIN + 1, [INT_MIN + 1, INT_MIN, -2]),
])
def test_seeds_of_the_serial_run(idum, seeds):
    seed = galaxy_seed
    assert [seed(idum, k) for k in (1, 2, 3)] == seeds
    if idum == INT_MAX:
        # After -2 one lower each galaxy again, down to the most negative.
        assert [seed(idum, k) for k in (2**31, 2**31 + 1, 2**31 + 2)] == [INT_MIN + 1, INT_MIN, -2]


@pytest.mark.parametrize("idum, n_fits", [(7, 3), (0, 3), (-1, 1), (INT_MIN + 1, 2), (INT_MAX, 4)])
def test_extra_seeds_differ_from_every_serial_seed(idum, n_fits):
    serial = [galaxy_seed(idum, k) for k in range(1, n_fits + 1)]
    extra = [extra_seed(idum, k, n_fits, s) for k in range(1, n_fits + 1) for s in (2, 3, 4)]
    assert len(set(extra)) == len(extra) or idum == 0  # idum 0: every galaxy shares its seeds, as serially
    assert not set(extra) & set(serial)
    assert extra_seed(7, 2, 3, 2) == galaxy_seed(7, 5)  # row 2 of the grid repeated twice


def test_seeds_keep_the_serial_result_and_write_the_spread(seeded):
    folder, proc = seeded["folder"], seeded["batch"]
    assert proc.returncode == 0, proc.stdout + proc.stderr
    for name, lines in seeded["serial"].items():
        assert without_timing_line(os.path.join(folder, "out", name)) == lines, name
        with open(os.path.join(folder, "out", name + ".spread")) as f:
            table = [l.split() for l in f if not l.startswith("#")]
        assert len(table) == 3 and table[2][0] == "spread"
        first = kio.read_result(os.path.join(folder, "out", name))
        second = kio.read_result(os.path.join(folder, "out", name + ".seeds", "2.out"))
        assert table[0][-1] == f"out/{name}" and table[1][-1] == f"out/{name}.seeds/2.out"
        assert float(table[2][3]) == pytest.approx(abs(first.header["vd_min"] - second.header["vd_min"]))
    # Galaxy k of 2, idum 7: its serial seed, then row k + 2's of the grid repeated twice.
    for name, seeds in (("good.out", ["-7", "-9"]), ("blue.out", ["-8", "-10"])):
        with open(os.path.join(folder, "out", name + ".spread")) as f:
            assert [l.split()[0] for l in f if not l.startswith("#")][:2] == seeds
    # A second run finds both galaxies done, with their spreads.
    again = run_tool("korvendal-batch", "--program", "/bin/false", "grid.in", "--seeds", "2", cwd=folder)
    assert again.returncode == 0 and "2 done already, 0 to run" in again.stderr, again.stderr


@pytest.mark.parametrize("idum", [7, 0, -3, INT_MIN])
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


def test_fast_fit_with_spread_gives_the_serial_result_files(program, tmp_path):
    # The spread's tables are sized once and filled anew for every galaxy:
    # a galaxy fitted after others in one run ends as it does alone.
    workdir = stage(str(tmp_path / "work"), {107: "FAST SPREAD   [fit method]"})
    serial = serial_results(program, workdir, 7)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows(), idum=7))
    proc = batch(program, workdir, "grid.in", "-j", "2")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert_same_as_serial(workdir, serial)
    result = kio.read_result(os.path.join(workdir, "out", "g1.out"))
    assert 0.5 < result.certificate.delta_chi2_x <= 1.0
    # Converged by its fractions even where the best fractions' ages were
    # further from its own than the age limit: within one in chi-square of
    # them it is as good. A fit further above them is judged by its ages.
    from korvendal import catalogue as cat
    n = int(result.header["N_base"])
    for dchi2_x, off_by, judged in ((None, 0.0, ""), (None, 0.2, ""), (1.5, 0.2, "fractions: age"),
                                    (1.5, 0.0, "")):
        if dchi2_x is not None:
            result.certificate.delta_chi2_x = dchi2_x
        row = {"n_seeds": 0, "cert_x": np.zeros(n)}
        cat.fill_from_certificate(row, result, n)
        row["cert_log_age_light"] += off_by
        cat.judge_converged(row, result)
        assert ("fractions" in row["converged_why"]) == bool(judged), (dchi2_x, off_by, row["converged_why"])


def test_failure_listed_and_second_run_only_does_what_is_missing(program, workdir):
    write_broken_masks(workdir)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows(extra_broken=True)))
    proc = batch(program, workdir, "grid.in", "-j", "2")
    assert proc.returncode == 1
    assert "FAILED galaxy 5 (NGC3522_SDSS_DR8.txt): exit status 2; log out/g5.out.log" in proc.stderr
    assert "4 of 5 galaxies done, 1 failed" in proc.stdout
    with open(os.path.join(workdir, "out", "g5.out.log")) as f:
        assert BROKEN_MASKS in f.read()  # the program's own message, kept in the log

    # Second run: one finished galaxy removed, the failed one still failing.
    os.remove(os.path.join(workdir, "out", "g2.out"))
    stamp = os.path.getmtime(os.path.join(workdir, "out", "g1.out"))
    proc = batch(program, workdir, "grid.in", "-j", "2")
    assert proc.returncode == 1
    assert "3 done already, 2 to run" in proc.stderr
    assert os.path.getmtime(os.path.join(workdir, "out", "g1.out")) == stamp
    assert os.path.exists(os.path.join(workdir, "out", "g2.out"))

    proc = batch(program, workdir, "grid.in", "--status")
    assert proc.returncode == 1 and "FAILED galaxy 5" in proc.stderr


def skip_mode(workdir):
    with open(os.path.join(workdir, "config")) as f:
        lines = f.read().split("\n")
    lines[42] = "1   [i_SkipExistingOutfiles]"
    with open(os.path.join(workdir, "config"), "w") as f:
        f.write("\n".join(lines))


def test_placeholder_of_a_stopped_fit_is_run_again_and_one_held_elsewhere_is_not_done(
        program, workdir, placeholder):
    """A fit killed after the output-exists test leaves its placeholder; with
    skipping on, the program would skip that galaxy for ever. A placeholder
    of another host belongs to a fit that may still run: not done."""
    skip_mode(workdir)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows()[:2]))
    owner = korvendal_files.placeholder_owner(placeholder["text"])
    with open(os.path.join(workdir, "out", "g1.out"), "w") as f:
        f.write(placeholder["text"])  # its process is gone
    with open(os.path.join(workdir, "out", "g2.out"), "w") as f:
        f.write(placeholder["text"].replace(f" on host {owner.host}\n", " on host far.example\n"))
    proc = batch(program, workdir, "grid.in", "-j", "1")
    assert proc.returncode == 1, proc.stderr
    with open(os.path.join(workdir, "out", "g1.out")) as f:
        assert "## Synthetic spectrum (Best Model) ##" in f.read()
    assert "1 of 2 galaxies done, 0 failed, 0 not run, 1 held by another run" in proc.stdout
    assert (f"galaxy 2 (NGC3522_SDSS_DR8.txt) not done: out/g2.out is held by host far.example, "
            f"process {owner.pid}") in proc.stderr
    proc = batch(program, workdir, "grid.in", "--status")
    assert proc.returncode == 1 and "held by host far.example" in proc.stderr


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


@pytest.mark.parametrize("dir_out", ["out/", "./"])
def test_abandoned_galaxies_are_failures_with_their_reason(program, workdir, dir_out):
    """A galaxy abandoned with an abort file, whatever the reason, ends with
    status 0 and an abort file named arq_out in the working folder, not a
    result: a failure, with the reason the file gives."""
    grid = grid_text(write_abandoned_spectra(workdir))
    grid = grid.replace("\nspectra/\n", "\n./\n").replace("\nout/\n", f"\n{dir_out}\n")
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid)
    for args in (["-j", "2"], ["--status"]):
        proc = batch(program, workdir, "grid.in", *args)
        assert proc.returncode == 1, proc.stdout + proc.stderr
        assert "0 of 3 galaxies done, 3 failed" in proc.stdout
        for k, (name, start, _) in enumerate(ABANDONED, start=1):
            kind, reason = korvendal_files.output_kind(os.path.join(workdir, f"{name}.out"))
            assert kind == "abort" and reason.startswith(start)
            abort_file = f"{name}.out" if dir_out == "out/" else f"./{name}.out"
            assert (f"FAILED galaxy {k} ({name}.txt): abandoned: {reason} (abort file {abort_file}); "
                    f"log {dir_out}{name}.out.log" in proc.stderr), proc.stderr


def test_grid_on_standard_input(program, workdir):
    grid = grid_text(four_galaxy_rows()[:2], idum=5)
    for args in ([], ["-"]):
        proc = batch(program, workdir, *args, "-j", "2", stdin=grid)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        assert "2 of 2 galaxies done, 0 failed" in proc.stdout
    assert "2 galaxies in standard input, 2 done already, 0 to run" in proc.stderr
    proc = batch(program, workdir, "--status", stdin=grid)
    assert proc.returncode == 0 and "2 of 2 galaxies done" in proc.stdout


def test_changed_inputs_reported_and_run_again_only_with_force(program, workdir):
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(four_galaxy_rows()[:2]))
    assert batch(program, workdir, "grid.in", "-j", "2").returncode == 0
    stamps = [os.path.getmtime(os.path.join(workdir, "out", f"g{k}.out")) for k in (1, 2)]
    with open(os.path.join(workdir, "out", "g1.out.inputs")) as f:
        inputs = f.read()
    assert inputs.startswith("inputs ") and "masks  ./masks.txt" in inputs and "base spectrum  base/" in inputs

    # A new fit range changes both galaxies' grids; then a configuration.
    for change in ("fit range", "configuration"):
        if change == "fit range":
            with open(os.path.join(workdir, "grid.in"), "w") as f:
                f.write(grid_text(four_galaxy_rows()[:2], l_range=(3950.0, 5100.0)))
        else:
            with open(os.path.join(workdir, "config"), "a") as f:
                f.write("\n")
        for args in (["-j", "2"], ["--status"]):
            proc = batch(program, workdir, "grid.in", *args)
            assert proc.returncode == 1, proc.stdout + proc.stderr
            assert "0 of 2 galaxies done, 0 failed, 0 not run, 2 with inputs changed" in proc.stdout
            assert ("galaxy 1 (NGC3522_SDSS_DR8.txt): inputs changed since its result was written (out/g1.out)"
                    in proc.stderr)
        assert [os.path.getmtime(os.path.join(workdir, "out", f"g{k}.out")) for k in (1, 2)] == stamps

    proc = batch(program, workdir, "grid.in", "-j", "2", "--force")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "2 of 2 galaxies done" in proc.stdout
    with open(os.path.join(workdir, "out", "g1.out")) as f:
        assert "3950.00" in f.read()
    proc = batch(program, workdir, "grid.in", "-j", "2")
    assert proc.returncode == 0 and "2 done already, 0 to run" in proc.stderr


STATE = os.path.join(".korvendal-batch", "grid.in")


@pytest.mark.parametrize("idum, per_job, runs", [
    # Galaxy 3 stops the program: the galaxies after it in its chunk run on
    # in a new program run, seeded as the serial run seeds them.
    (7, 2, [[1, 2], [3, 4], [4], [5, 6]]),
    (0, 5, [[1, 2, 3, 4, 5], [4, 5], [6]]),
    (INT_MIN + 1, 3, [[1, 2, 3], [4, 5, 6]]),  # seeds INT_MIN + 1, INT_MIN, -2, -3, ...
    (-2, 3, [[1, 2, 3], [4, 5, 6]]),
])
def test_chunks_give_the_serial_result_files_and_a_failure_hides_nothing(program, workdir, idum, per_job, runs):
    serial = serial_run(program, workdir, 6, idum)
    write_broken_masks(workdir)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(rows(6, broken_at=3), idum=idum))
    proc = batch(program, workdir, "grid.in", "-j", "2", "--per-job", str(per_job))
    assert proc.returncode == 1, proc.stdout + proc.stderr
    assert "5 of 6 galaxies done, 1 failed, 0 not run" in proc.stdout
    assert "FAILED galaxy 3 (NGC3522_SDSS_DR8.txt): exit status 2; log out/g3.out.log" in proc.stderr
    with open(os.path.join(workdir, "out", "g3.out.log")) as f:
        assert BROKEN_MASKS in f.read()  # the end of the program's console output
    del serial[3]
    assert_same_as_serial(workdir, serial)
    assert sorted(fitted_ranges(os.path.join(workdir, STATE))) == runs


def processes_naming(text):
    found = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def test_killed_batch_run_again_fits_only_the_galaxies_without_a_result(program, workdir):
    n = 12
    serial = serial_run(program, workdir, n, 11)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(rows(n), idum=11))
    first = subprocess.Popen([*tool_command("korvendal-batch"), "--program", program, "grid.in", "-j", "2",
                              "--per-job", "3"], cwd=workdir, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True, env=tool_env())
    outputs = [os.path.join(workdir, "out", f"g{k}.out") for k in range(1, n + 1)]
    deadline = time.time() + 120
    while sum(map(os.path.exists, outputs)) < 3 and time.time() < deadline and first.poll() is None:
        time.sleep(0.02)
    os.killpg(first.pid, signal.SIGKILL)  # the tool, GNU parallel, the jobs and the program, at once
    first.wait()
    while time.time() < deadline and processes_naming(workdir):
        time.sleep(0.02)  # each job and program goes with the tool, their locks with them
    done = {k: os.path.getmtime(p) for k, p in enumerate(outputs, start=1) if os.path.exists(p)}
    assert 3 <= len(done) < n, "the batch was not stopped part way"
    assert not processes_naming(workdir), "a job or program outlived the tool"

    before = tool_runs(os.path.join(workdir, STATE))
    proc = batch(program, workdir, "grid.in", "-j", "2", "--per-job", "3")
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert f"{len(done)} done already, {n - len(done)} to run" in proc.stderr
    assert f"{n} of {n} galaxies done" in proc.stdout
    again = [k for r in fitted_ranges(os.path.join(workdir, STATE), before) for k in r]
    assert sorted(again) == [k for k in range(1, n + 1) if k not in done]
    assert {k: os.path.getmtime(outputs[k - 1]) for k in done} == done
    assert_same_as_serial(workdir, serial)


def test_two_batches_at_once_fit_each_galaxy_once(program, workdir):
    n = 8
    serial = serial_run(program, workdir, n, 3)
    with open(os.path.join(workdir, "grid.in"), "w") as f:
        f.write(grid_text(rows(n), idum=3))
    procs = [subprocess.Popen([*tool_command("korvendal-batch"), "--program", program, "grid.in", "-j", "1",
                               "--per-job", "2"], cwd=workdir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env=tool_env()) for _ in range(2)]
    for p in procs:
        p.communicate(timeout=300)
        assert p.returncode in (0, 1)  # 1: it ended while the other still fitted a galaxy (held)
    fitted = collections.Counter(k for r in fitted_ranges(os.path.join(workdir, STATE)) for k in r)
    assert fitted == {k: 1 for k in range(1, n + 1)}
    assert batch(program, workdir, "grid.in", "--status").returncode == 0
    assert_same_as_serial(workdir, serial)


def test_help_lists_exit_statuses():
    proc = run_tool("korvendal-batch", "--help")
    assert proc.returncode == 0
    assert "exit status:" in proc.stdout and "--per-job K" in proc.stdout

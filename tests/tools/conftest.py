"""Shared fixtures of the tool tests: the program, the example's data laid
out in a scratch folder with a quick configuration, and result and PDF step
files written by the program."""

import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TOOLS = os.path.join(SOURCE_DIR, "tools")
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
DATA = os.path.join(os.path.dirname(__file__), "data")
TOOLS_BIN = os.environ.get("KORVENDAL_TOOLS_BIN")
# The installed environment's Python where the package is installed, else
# Debian's (the one with numpy, astropy and matplotlib).
PYTHON = (os.path.join(TOOLS_BIN, "python") if TOOLS_BIN else
          "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable)

if not TOOLS_BIN:
    # Not installed: the tests import the repository's modules.
    sys.path.insert(0, os.path.join(SOURCE_DIR, "python"))

# Few chains and short stages, as the program's own example test uses: a fit
# in about a second.
QUICK = {37: "0      [i_verbose_main]", 38: "0      [i_verbose]", 48: "4      [N_chains]",
         73: "2      [N_loops_FF]", 75: "5.0    [fN_sim_FF]", 76: "50.0   [fNmax_steps_FF]",
         100: "5.0   [fN_sim_EX0s]", 101: "50.0  [fNmax_steps_EX0s]"}

ROW = "NGC3522_SDSS_DR8.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  {out}\n"


def grid_text(rows, idum=7, mode="FIT", n_fits=None, l_range=(3900.0, 5100.0)):
    header = [str(len(rows) if n_fits is None else n_fits) + "   [N_fits]", "base/", "spectra/", "./", "out/",
              f"{idum}   [idum]", "4730.0", "4780.0", f"{l_range[0]}", f"{l_range[1]}", "1.0", "1.0", mode, "1", "1"]
    return "\n".join(header) + "\n" + "".join(rows)


def config_text(changes=None):
    with open(os.path.join(EXAMPLES, "config")) as f:
        lines = f.read().split("\n")
    for number, text in {**QUICK, **(changes or {})}.items():
        lines[number - 1] = text
    return "\n".join(lines)


def program_path():
    path = os.environ.get("KORVENDAL_BINARY") or os.path.join(SOURCE_DIR, "build", "korvendal")
    return path if os.access(path, os.X_OK) else None


@pytest.fixture(scope="session")
def program():
    path = program_path()
    if path is None:
        pytest.skip("the korvendal program is not built (set KORVENDAL_BINARY)")
    return path


def stage(folder, config_changes=None):
    """Lays out `folder` like examples/ with the quick configuration."""
    os.makedirs(folder, exist_ok=True)
    for name in ("base", "spectra", "masks.txt"):
        os.symlink(os.path.join(EXAMPLES, name), os.path.join(folder, name))
    os.makedirs(os.path.join(folder, "out"), exist_ok=True)
    with open(os.path.join(folder, "config"), "w") as f:
        f.write(config_text(config_changes))
    return folder


@pytest.fixture
def workdir(tmp_path):
    return stage(str(tmp_path / "work"))


def run_program(program, folder, grid, grid_name="grid.in"):
    with open(os.path.join(folder, grid_name), "w") as f:
        f.write(grid)
    with open(os.path.join(folder, grid_name)) as stdin:
        proc = subprocess.run([program], stdin=stdin, cwd=folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    assert proc.returncode == 0, proc.stdout[-3000:]
    return proc


def tool_command(name):
    """The command of a tool: the installed one where KORVENDAL_TOOLS_BIN names
    the folder of the installed commands (as CTest runs the suites), else
    the repository's script with the repository's modules."""
    if TOOLS_BIN:
        return [os.path.join(TOOLS_BIN, name)]
    return [PYTHON, os.path.join(TOOLS, name)]


def tool_env(env=None):
    env = dict(os.environ if env is None else env)
    if not TOOLS_BIN:
        env["PYTHONPATH"] = os.pathsep.join([os.path.join(SOURCE_DIR, "python")] +
                                            ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    return env


def run_tool(name, *args, cwd=None, env=None):
    return subprocess.run([*tool_command(name), *args], cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, errors="surrogateescape", env=tool_env(env))


@pytest.fixture(scope="session")
def fitted(program, tmp_path_factory):
    """Result files (4 and 20 chains) and a PDF step file of the example galaxy."""
    folder = stage(str(tmp_path_factory.mktemp("fitted")))
    run_program(program, folder, grid_text([ROW.format(out="quick.out")]))
    run_program(program, folder, grid_text([ROW.format(out="quick.pdf")], mode="PDF"), "grid_pdf.in")
    folder20 = stage(str(tmp_path_factory.mktemp("fitted20")), {48: "20     [N_chains]"})
    run_program(program, folder20, grid_text([ROW.format(out="chains20.out")]))
    return {
        "result": os.path.join(folder, "out", "quick.out"),
        "pdf": os.path.join(folder, "quick.pdf"),
        "result20": os.path.join(folder20, "out", "chains20.out"),
    }


# The three ways a galaxy is abandoned with an abort file, each caused by a
# spectrum made from the example's: (name, start of the abort reason,
# rewrite of one spectrum row's values).
ABANDONED = [
    ("negative", "ATT: fobs_norm =", lambda r: (r[0], str(-abs(float(r[1]))), r[2], r[3])),
    ("no_error", "ATT: Nl_eff = 0: no pixel with positive weight", lambda r: (r[0], r[1], "0.0", r[3])),
    # Fluxes near the float limit with the example's errors: the chi-square overflows.
    ("huge", "ATT: ", lambda r: (r[0], f"{float(r[1]) * 0.9e36:.5e}", r[2], r[3])),
]


def write_abandoned_spectra(folder):
    """Writes NAME.txt for each case of ABANDONED into `folder`; returns
    grid rows (dir_obs './') whose galaxies write NAME.out."""
    with open(os.path.join(EXAMPLES, "spectra", "NGC3522_SDSS_DR8.txt")) as f:
        rows = [l.split() for l in f if l.strip()]
    grid_rows = []
    for name, _, rewrite in ABANDONED:
        with open(os.path.join(folder, f"{name}.txt"), "w") as f:
            f.write("".join("  ".join(rewrite(r)) + "\n" for r in rows))
        grid_rows.append(f"{name}.txt  config  'base/miles10.base'  masks.txt  CCM  0.0  150.0  {name}.out\n")
    return grid_rows


@pytest.fixture(scope="session")
def abandoned(program, tmp_path_factory):
    """The abort files the program writes for the cases of ABANDONED, by name."""
    folder = stage(str(tmp_path_factory.mktemp("abandoned")))
    rows = write_abandoned_spectra(folder)
    run_program(program, folder, grid_text(rows).replace("\nspectra/\n", "\n./\n"))
    return {name: os.path.join(folder, f"{name}.out") for name, _, _ in ABANDONED}


@pytest.fixture(scope="session")
def placeholder(program, tmp_path_factory):
    """The placeholder the program writes at a galaxy's output name in skip
    mode, taken while a long fit runs, and the id of its process, which is
    then killed (so the placeholder is left, as by a job that was stopped)."""
    folder = stage(str(tmp_path_factory.mktemp("placeholder")),
                   {43: "1   [i_SkipExistingOutfiles]", 48: "200    [N_chains]", 73: "1000   [N_loops_FF]",
                    75: "500.0  [fN_sim_FF]", 76: "50000.0 [fNmax_steps_FF]"})
    with open(os.path.join(folder, "grid.in"), "w") as f:
        f.write(grid_text([ROW.format(out="slow.out")]))
    path = os.path.join(folder, "out", "slow.out")
    with open(os.path.join(folder, "grid.in")) as stdin:
        proc = subprocess.Popen([program], stdin=stdin, cwd=folder, stdout=subprocess.DEVNULL)
    try:
        deadline = time.time() + 60
        text = ""
        while text.count("\n") < 2 and proc.poll() is None and time.time() < deadline:
            time.sleep(0.01)
            try:
                with open(path) as f:
                    text = f.read()
            except OSError:
                pass
    finally:
        proc.send_signal(signal.SIGKILL)
        proc.wait()
    assert text.count("\n") == 2, f"no placeholder seen at {path}: {text!r}"
    return {"text": text, "pid": proc.pid}


def without_timing_line(path):
    with open(path) as f:
        return [l for l in f.read().split("\n") if "[idt_all, wdt_TotTime" not in l]


SHARED_DATA = os.environ.get("KORVENDAL_DATA_DIR") or os.path.join(SOURCE_DIR, "..", "shared", "data")


def with_header_line(grid, number, value):
    """`grid` with header line `number` (from 1) replaced by `value`."""
    lines = grid.split("\n")
    lines[number - 1] = value
    return "\n".join(lines)


@pytest.fixture(scope="session")
def survey_fits(program, tmp_path_factory):
    """Fits of the example galaxy as a survey run makes them: prepared from
    the FITS file (with korvendal-prep's table beside the spectrum), with a
    fit range reaching 87 A below the spectrum; and, when the shared data
    are there, against the 156-element MILES base."""
    folder = stage(str(tmp_path_factory.mktemp("survey")))
    os.mkdir(os.path.join(folder, "sdss"))
    proc = run_tool("korvendal-prep", os.path.join(DATA, "NGC3522_SDSS_DR8.fits"), "-d", "sdss", cwd=folder)
    assert proc.returncode == 0, proc.stderr
    grid = with_header_line(grid_text([ROW.format(out="beyond.out")], l_range=(3700.0, 5100.0)), 3, "sdss/")
    beyond = run_program(program, folder, grid)
    out = {"beyond": os.path.join(folder, "out", "beyond.out"), "beyond_console": beyond.stdout,
           "folder": folder, "miles156": None}
    miles = os.path.join(SHARED_DATA, "miles")
    base156 = os.path.join(SHARED_DATA, "bases", "miles156.base")
    if os.path.isdir(miles) and os.path.isfile(base156):
        shutil.copy(base156, os.path.join(folder, "miles156.base"))
        row = ROW.replace("'base/miles10.base'", "miles156.base").format(out="miles156.out")
        grid = with_header_line(with_header_line(grid_text([row], l_range=(3800.0, 7000.0)), 3, "sdss/"),
                                2, miles + "/")
        run_program(program, folder, grid, "grid156.in")
        out["miles156"] = os.path.join(folder, "out", "miles156.out")
    return out


def write_blue_flagged(folder, name="blue.txt"):
    """The example spectrum with nine pixels in ten flagged bad below 4500 A
    (most of the fit range's blue half): a fit that stalls, its seeds far
    apart in chi-square."""
    with open(os.path.join(EXAMPLES, "spectra", "NGC3522_SDSS_DR8.txt")) as f:
        rows = [l.split() for l in f if l.strip()]
    with open(os.path.join(folder, name), "w") as f:
        for i, r in enumerate(rows):
            if float(r[0]) < 4500.0 and i % 10:
                r = r[:3] + ["2"]
            f.write("  ".join(r) + "\n")
    return name


@pytest.fixture(scope="session")
def seeded(program, tmp_path_factory):
    """The example galaxy (row 1) and its blue-flagged copy (row 2), fitted
    serially and by korvendal-batch --seeds 2: {"folder", "serial": the
    serial run's result files by output name, "batch": the tool's run}."""
    folder = stage(str(tmp_path_factory.mktemp("seeded")))
    write_blue_flagged(folder)
    rows = [ROW.replace("NGC3522_SDSS_DR8.txt", "'spectra/NGC3522_SDSS_DR8.txt'").format(out="good.out"),
            ROW.replace("NGC3522_SDSS_DR8.txt", "blue.txt").format(out="blue.out")]
    grid = grid_text(rows).replace("\nspectra/\n", "\n./\n")
    run_program(program, folder, grid, "grid.in")
    serial = {}
    for name in ("good.out", "blue.out"):
        serial[name] = without_timing_line(os.path.join(folder, "out", name))
        os.remove(os.path.join(folder, "out", name))
    proc = run_tool("korvendal-batch", "--program", program, "grid.in", "-j", "2", "--seeds", "2", cwd=folder)
    return {"folder": folder, "serial": serial, "batch": proc}


# A suite whose every test was skipped (no cluster, no program, no data)
# ends with SKIPPED_STATUS, which CTest takes for a skip (SKIP_RETURN_CODE),
# so that a run with no cluster reports the cluster suite as skipped rather
# than passed. A suite with any test that ran keeps pytest's own status.
SKIPPED_STATUS = 77
_OUTCOMES = {"ran": 0, "skipped": 0}


def pytest_runtest_logreport(report):
    if report.skipped and not hasattr(report, "wasxfail"):
        _OUTCOMES["skipped"] += 1
    elif report.when == "call":
        _OUTCOMES["ran"] += 1


def pytest_sessionfinish(session, exitstatus):
    if exitstatus == 0 and _OUTCOMES["skipped"] > 0 and _OUTCOMES["ran"] == 0:
        session.exitstatus = SKIPPED_STATUS

"""Names of files and folders through every tool: prep -> batch (local cores
and Slurm) -> collect -> plot, in a working folder and with spectra whose
names hold what a shell would read (blanks, quotes, $(...), backticks, ;)
and bytes beyond ASCII. No name is ever parsed by a shell, and each is
passed on byte for byte; no tool writes through a link at a name it
writes."""

import os
import shutil

import numpy as np
import pytest
from astropy.io import fits

from conftest import DATA, EXAMPLES, config_text, run_tool

from korvendal import io as kio

DR8 = os.path.join(DATA, "NGC3522_SDSS_DR8.fits")

# A shell that parsed any of these would make a file named PWNED_... .
HOSTILE = [
    "two  blanks and one",
    "it's",
    'say "hi"',
    "$(touch PWNED_subst)",
    "`touch PWNED_tick`",
    "a;touch PWNED_semi",
    "galáxia_ñ",
    os.fsdecode(b"latin1_\xe9"),  # not UTF-8: a byte the tools keep as it is
]
FOLDER = "v $(touch PWNED_dir) `touch PWNED_dir2`; é 'q\" x"
SURVEY = "grid $(touch PWNED_grid).in"


def no_shell_ran(root):
    found = []
    for folder, dirs, files in os.walk(root):
        found += [os.path.join(folder, n) for n in dirs + files if n.startswith("PWNED")]
    assert not found, found


def hostile_survey(tmp_path):
    """A working folder named FOLDER with the example's base, masks and a
    quick configuration, one spectrum per name of HOSTILE made by
    korvendal-prep, and the grid it writes (SURVEY)."""
    work = tmp_path / FOLDER
    work.mkdir()
    for name in ("base", "masks.txt"):
        os.symlink(os.path.join(EXAMPLES, name), work / name)
    (work / "config").write_text(config_text())
    # One FITS file per name: prep names each spectrum after its file.
    fits_dir = work / "fits"
    fits_dir.mkdir()
    paths = []
    for name in HOSTILE:
        path = os.path.join(os.fsencode(fits_dir), os.fsencode(name) + b".fits")
        shutil.copy(DR8, path)
        paths.append(os.fsdecode(path))
    proc = run_tool("korvendal-prep", *paths, "-d", "spectra", "--grid", SURVEY, "--fit-range", "3900", "5100",
                    cwd=work)
    assert proc.returncode == 0, proc.stderr
    return str(work)


def check_survey(work):
    """The results, the catalogue and a plot of a survey the batch ran."""
    for name in HOSTILE:
        result = os.path.join(os.fsencode(work), b"out", os.fsencode(name) + b".out")
        # The reader gives the name the file system has.
        assert kio.read_result(os.fsdecode(result)).header["arq_obs"] == name + ".txt"
    proc = run_tool("korvendal-collect", SURVEY, "-o", "cat.fits", cwd=work)
    assert proc.returncode == 0, proc.stderr
    assert f"{len(HOSTILE)} rows in cat.fits: {len(HOSTILE)} done" in proc.stdout
    data = fits.getdata(os.path.join(work, "cat.fits"), "CATALOGUE")
    # The names as bytes, as the file system has them.
    spectra = [bytes(v).rstrip() for v in data["spectrum"]]
    assert spectra == [b"spectra/" + os.fsencode(n) + b".txt" for n in HOSTILE]
    assert list(np.char.strip(data["status"].astype(str))) == ["done"] * len(HOSTILE)
    assert np.all(np.isfinite(data["vd"]))
    result = os.path.join("out", HOSTILE[-2] + ".out")
    proc = run_tool("korvendal-plot", result, cwd=work)
    assert proc.returncode == 0, proc.stderr
    assert os.path.getsize(os.path.join(work, result + ".png")) > 1000


def test_hostile_names_through_prep_batch_collect_and_plot(program, tmp_path):
    work = hostile_survey(tmp_path)
    proc = run_tool("korvendal-batch", "--program", program, SURVEY, "-j", "2", cwd=work)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert f"{len(HOSTILE)} of {len(HOSTILE)} galaxies done" in proc.stdout
    assert "galáxia_ñ.txt" in proc.stderr  # progress names it as it is
    check_survey(work)
    proc = run_tool("korvendal-batch", "--program", program, SURVEY, "--status", cwd=work)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    no_shell_ran(tmp_path)


@pytest.mark.skipif(not os.environ.get("SLURM_CONF") or shutil.which("sbatch") is None,
                    reason="no Slurm cluster (SLURM_CONF unset or sbatch missing)")
def test_hostile_names_on_slurm(program, tmp_path):
    work = hostile_survey(tmp_path)
    proc = run_tool("korvendal-batch", "--program", program, "--poll", "1", SURVEY, "--slurm", "--per-job", "3",
                    "--slurm-opts", "--time=10", cwd=work)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert f"{len(HOSTILE)} of {len(HOSTILE)} galaxies done" in proc.stdout
    check_survey(work)
    no_shell_ran(tmp_path)


def test_no_tool_writes_through_a_link(program, tmp_path):
    """A link at each name a tool writes (the batch's log and digest of
    inputs, prep's spectrum, grid and table, the catalogue, the picture):
    the link is replaced by the tool's own file; its target is untouched."""
    work = tmp_path / "work"
    work.mkdir()
    for name in ("base", "masks.txt"):
        os.symlink(os.path.join(EXAMPLES, name), work / name)
    (work / "config").write_text(config_text())
    target = tmp_path / "precious"
    target.write_text("keep me\n")
    (work / "spectra").mkdir()
    (work / "out").mkdir()
    linked = ["spectra/ngc.txt", "grid.in", "spectra/korvendal-prep.tsv", "out/ngc.out.log", "out/ngc.out.inputs",
              "cat.fits", "cat.ecsv", "out/ngc.out.png"]
    for name in linked:
        os.symlink(target, work / name)
    steps = [("korvendal-prep", DR8, "-d", "spectra", "-o", "spectra/ngc.txt", "--grid", "grid.in",
              "--fit-range", "3900", "5100"),
             ("korvendal-batch", "--program", program, "grid.in", "-j", "1"),
             ("korvendal-collect", "grid.in", "-o", "cat.fits"),
             ("korvendal-collect", "grid.in", "-o", "cat.ecsv"),
             ("korvendal-plot", "out/ngc.out")]
    for name, *args in steps:
        proc = run_tool(name, *args, cwd=work)
        assert proc.returncode == 0, (name, proc.stdout + proc.stderr)
    assert target.read_text() == "keep me\n"
    for name in linked:
        assert not os.path.islink(work / name) and os.path.getsize(work / name) > 0, name
    proc = run_tool("korvendal-batch", "--program", program, "grid.in", "--status", cwd=work)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert not [n for n in os.listdir(work) if n.endswith(".tmp")]

"""korvendal-prep: SDSS FITS files in both layouts to spectrum files."""

import os
import shutil

import numpy as np
import pytest
from astropy.io import fits

from conftest import DATA, EXAMPLES, ROW, grid_text, run_program, run_tool, stage

DR8 = os.path.join(DATA, "NGC3522_SDSS_DR8.fits")
SHARED_VACUUM = os.path.join(
    os.environ.get("KORVENDAL_DATA_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "..", "shared", "data"),
    "sdss", "NGC3522_SDSS_DR8.txt")


def vac2air(l):
    s2 = (1e4 / l) ** 2
    return l / (1 + 8.34254e-5 + 2.406147e-2 / (130 - s2) + 1.5998e-4 / (38.9 - s2))


def test_dr8_file_rebuilds_the_example_spectrum(tmp_path):
    out = tmp_path / "ngc3522.txt"
    proc = run_tool("korvendal-prep", DR8, "-o", str(out))
    assert proc.returncode == 0, proc.stderr
    got = np.loadtxt(out)
    want = np.loadtxt(os.path.join(EXAMPLES, "spectra", "NGC3522_SDSS_DR8.txt"))
    assert got.shape == want.shape
    # Rest frame, air: the example's wavelengths within 0.01 A.
    assert np.max(np.abs(got[:, 0] - want[:, 0])) < 0.01
    np.testing.assert_allclose(got[:, 1:3], want[:, 1:3], rtol=1e-5, atol=0)
    np.testing.assert_array_equal(got[:, 3], want[:, 3])
    assert (got[:, 3] == 2).sum() == 34


def test_vacuum_option_keeps_vacuum_wavelengths(tmp_path):
    if not os.path.exists(SHARED_VACUUM):
        pytest.skip("shared data absent")
    out = tmp_path / "vac.txt"
    assert run_tool("korvendal-prep", DR8, "--vacuum", "-o", str(out)).returncode == 0
    got = np.loadtxt(out)
    want = np.loadtxt(SHARED_VACUUM)  # the same spectrum, rest frame, vacuum
    assert np.max(np.abs(got[:, 0] - want[:, 0])) < 0.01
    # Vacuum and air differ by about 1 A here: the option is not a no-op.
    assert np.min(got[:, 0] - np.loadtxt(os.path.join(EXAMPLES, "spectra", "NGC3522_SDSS_DR8.txt"))[:, 0]) > 0.9


def write_dr9(path, z=0.02, with_z=True):
    """A small spec-*.fits file: the COADD table in HDU 1, SPECOBJ in HDU 2."""
    loglam = np.log10(4000.0) + 1e-4 * np.arange(6)
    flux = np.array([1.0, 2.0, np.nan, 4.0, 5.0, 6.0], dtype=np.float32)
    ivar = np.array([4.0, 0.0, 1.0, 1.0, 0.25, 1.0], dtype=np.float32)
    and_mask = np.array([0, 0, 0, 16, 0, 0], dtype=np.int32)
    coadd = fits.BinTableHDU.from_columns([
        fits.Column(name="flux", format="E", array=flux),
        fits.Column(name="loglam", format="E", array=loglam.astype(np.float32)),
        fits.Column(name="ivar", format="E", array=ivar),
        fits.Column(name="and_mask", format="J", array=and_mask),
        fits.Column(name="or_mask", format="J", array=and_mask),
    ], name="COADD")
    cols = [fits.Column(name="PLATE", format="J", array=np.array([1234]))]
    if with_z:
        cols.append(fits.Column(name="Z", format="E", array=np.array([z], dtype=np.float32)))
    specobj = fits.BinTableHDU.from_columns(cols, name="SPECOBJ")
    fits.HDUList([fits.PrimaryHDU(), coadd, specobj]).writeto(path)
    return 10.0 ** loglam.astype(np.float32).astype(np.float64), np.float32(z)


def test_dr9_layout_file(tmp_path):
    path = str(tmp_path / "spec-1234-56789-0042.fits")
    wave, z = write_dr9(path)
    proc = run_tool("korvendal-prep", path, "-d", str(tmp_path), "--rows", "-",
                    "--base", "bases/my base.base", cwd=str(tmp_path))
    assert proc.returncode == 0, proc.stderr
    got = np.loadtxt(tmp_path / "spec-1234-56789-0042.txt")
    np.testing.assert_allclose(got[:, 0], vac2air(wave / (1 + float(z))), atol=6e-4)
    np.testing.assert_allclose(got[:, 1], [1, 2, 0, 4, 5, 6])
    np.testing.assert_allclose(got[:, 2], [0.5, 0, 1, 1, 2, 1])
    # ivar 0, flux NaN, and_mask set: flagged; the rest good.
    np.testing.assert_array_equal(got[:, 3], [0, 2, 2, 2, 0, 0])
    # The grid row quotes the path with a slash (and a blank); standard
    # output holds nothing else.
    row = proc.stdout.strip()
    assert row == ("spec-1234-56789-0042.txt  config  'bases/my base.base'  masks.txt  CCM  0.0  150.0  "
                   "spec-1234-56789-0042.out")

    # --z replaces the file's redshift; without one in the file it is needed.
    nz = str(tmp_path / "noz.fits")
    write_dr9(nz, with_z=False)
    assert run_tool("korvendal-prep", nz, "-o", str(tmp_path / "noz.txt")).returncode == 2
    assert run_tool("korvendal-prep", nz, "--z", "0", "--vacuum", "-o", str(tmp_path / "z0.txt")).returncode == 0
    np.testing.assert_allclose(np.loadtxt(tmp_path / "z0.txt")[:, 0], wave, atol=6e-4)


def bad_files(tmp_path):
    text = tmp_path / "notfits.fits"
    text.write_text("this is not a FITS file\n" * 10)
    nocol = tmp_path / "nocolumns.fits"
    fits.HDUList([fits.PrimaryHDU(), fits.BinTableHDU.from_columns(
        [fits.Column(name="wavelength", format="D", array=np.arange(3.0) + 4000)])]).writeto(nocol)
    nanz = tmp_path / "nanz.fits"
    write_dr9(str(nanz), z=np.nan)
    image = tmp_path / "image.fits"
    fits.PrimaryHDU(np.zeros((3, 3))).writeto(image)
    return {"missing.fits": "no such file", "notfits.fits": "not a FITS file",
            "nocolumns.fits": "has no column", "nanz.fits": "redshift", "image.fits": "not an SDSS spectrum"}


def test_bad_input_gives_one_line_naming_the_file_and_status_2(tmp_path):
    cases = bad_files(tmp_path)
    for name, words in cases.items():
        path = str(tmp_path / name)
        proc = run_tool("korvendal-prep", path, "-d", str(tmp_path))
        assert proc.returncode == 2, name
        lines = proc.stderr.strip().split("\n")
        assert len(lines) == 1 and path in lines[0] and words in lines[0], proc.stderr
        assert "Traceback" not in proc.stderr


def test_many_files_one_bad(tmp_path):
    """Good files are still written, with their rows; the bad one is named."""
    for name in ("a.fits", "b.fits"):
        shutil.copy(DR8, tmp_path / name)
    out = tmp_path / "out"
    out.mkdir()
    proc = run_tool("korvendal-prep", str(tmp_path / "a.fits"), str(tmp_path / "missing.fits"),
                    str(tmp_path / "b.fits"), "-d", str(out), "--rows", str(tmp_path / "rows"))
    assert proc.returncode == 2
    said = [l for l in proc.stderr.strip().split("\n") if "missing.fits" in l]
    assert len(said) == 1 and said[0].startswith("korvendal-prep: "), proc.stderr
    assert sorted(os.listdir(out)) == ["a.txt", "b.txt"]
    rows = (tmp_path / "rows").read_text().split("\n")
    assert rows[0].startswith("a.txt  ") and rows[1].startswith("b.txt  ") and rows[2] == ""


def test_grid_written_by_prep_runs(program, tmp_path):
    """From the FITS file to a result file with the grid prep writes."""
    folder = stage(str(tmp_path / "w"))
    os.mkdir(os.path.join(folder, "sdss"))
    proc = run_tool("korvendal-prep", DR8, "-d", "sdss", "--grid", "grid.in", "--fit-range", "3900", "5100",
                    cwd=folder)
    assert proc.returncode == 0, proc.stderr
    run_program(program, folder, open(os.path.join(folder, "grid.in")).read())
    with open(os.path.join(folder, "out", "NGC3522_SDSS_DR8.out")) as f:
        assert "## Synthetic spectrum (Best Model) ##" in f.read()

    # The rows on standard output make a grid the program runs.
    os.remove(os.path.join(folder, "out", "NGC3522_SDSS_DR8.out"))
    proc = run_tool("korvendal-prep", DR8, "-d", "sdss", "--rows", "-", "--fit-range", "3900", "5100",
                    cwd=folder)
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout.count("\n") == 1 and "NGC3522_SDSS_DR8.fits -> sdss/NGC3522_SDSS_DR8.txt" in proc.stderr
    run_program(program, folder, grid_text([proc.stdout]).replace("\nspectra/\n", "\nsdss/\n"), "rows.in")
    with open(os.path.join(folder, "out", "NGC3522_SDSS_DR8.out")) as f:
        assert "## Synthetic spectrum (Best Model) ##" in f.read()

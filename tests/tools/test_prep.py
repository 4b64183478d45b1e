"""korvendal-prep: SDSS FITS files in both layouts to spectrum files."""

import os
import shutil
import signal
import subprocess

import numpy as np
import pytest
from astropy.io import fits

from korvendal import io as kio
from conftest import DATA, EXAMPLES, ROW, grid_text, run_program, run_tool, stage, tool_command, tool_env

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
    # The example was made flagging every and_mask bit: two pixels with good
    # ivar carry only NEARBADPIXEL, which no longer flags them.
    near_bad = (fits.getdata(DR8, 1)["and_mask"] & (1 << 16)) != 0
    assert (got[:, 3] != want[:, 3]).sum() == 2 and np.all(want[got[:, 3] != want[:, 3], 3] == 2)
    assert np.all(near_bad[got[:, 3] != want[:, 3]])
    assert (got[:, 3] == 2).sum() == 32
    assert "32 flagged (ivar <= 0: 32, NOSKY: 1, NODATA: 32, BADFLUXFACTOR: 2; " \
           "bits set on kept pixels: NEARBADPIXEL: 2)" in proc.stderr
    every = tmp_path / "every.txt"
    assert run_tool("korvendal-prep", DR8, "--mask-bits", "all", "-o", str(every)).returncode == 0
    np.testing.assert_array_equal(np.loadtxt(every)[:, 3], want[:, 3])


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
    and_mask = np.array([0, 0, 0, 1 << 25, 0, 0], dtype=np.int32)  # COMBINEREJ: a bad value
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
    # ivar 0, flux NaN, a bad-value bit of the and_mask: flagged; the rest good.
    np.testing.assert_array_equal(got[:, 3], [0, 2, 2, 2, 0, 0])
    # The survey's identifiers, where the file has them, go to the table.
    row = read_table(tmp_path)["spec-1234-56789-0042.txt"]
    assert (row["plate"], row["mjd"], row["specobjid"]) == ("1234", "-", "-")
    # The grid row quotes the path with a slash (and a blank); standard
    # output holds nothing else (the row's comment: fit range not covered).
    row = proc.stdout.strip().split("  # warning: ")[0]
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


@pytest.mark.parametrize("name, args, words", [
    ("far.fits", ["--z", "1e7"], "do not print as rising values to 0.001 A; check the redshift"),
    ("two\nlines.fits", [], "holds a line break"),
])
def test_refused_before_anything_is_written(tmp_path, name, args, words):
    shutil.copy(DR8, tmp_path / name)
    out = tmp_path / "out"
    proc = run_tool("korvendal-prep", str(tmp_path / name), *args, "-d", str(out), "--grid", str(tmp_path / "g.in"))
    assert proc.returncode == 2 and words in proc.stderr, proc.stderr
    assert os.listdir(out) == []  # -d made the folder; nothing in it


def test_a_full_disk_leaves_no_half_written_spectrum(tmp_path):
    """Writes stopped at 64 kB (as by a full disk): the spectrum is not
    there under its name, cut; the file size limit is the process's own."""
    import resource

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 16, 1 << 16))

    proc = subprocess.run([*tool_command("korvendal-prep"), DR8, "-d", str(tmp_path / "new" / "sub")],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=tool_env(), preexec_fn=limit)
    assert proc.returncode == 2 and "cannot write" in proc.stderr, proc.stderr
    assert os.listdir(tmp_path / "new" / "sub") == []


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
    assert sorted(os.listdir(out)) == ["a.txt", "b.txt", "korvendal-prep.tsv"]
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


BIT = {"MANYBADCOLUMNS": 1 << 4, "NEARBADPIXEL": 1 << 16, "PARTIALREJECT": 1 << 19, "BRIGHTSKY": 1 << 23,
       "NODATA": 1 << 24, "COMBINEREJ": 1 << 25}


def write_spec(path, and_mask, ivar=None, z=0.05, start=3900.0, zwarning=0, klass="GALAXY", wdisp=None):
    """A spec-*.fits file of len(and_mask) pixels from `start` (observed,
    log-spaced by 1e-4 as the survey's), flux 10 and SPECOBJ values."""
    n = len(and_mask)
    loglam = np.log10(start) + 1e-4 * np.arange(n)
    cols = [fits.Column(name="flux", format="E", array=np.full(n, 10.0, dtype=np.float32)),
            fits.Column(name="loglam", format="E", array=loglam.astype(np.float32)),
            fits.Column(name="ivar", format="E", array=np.ones(n, np.float32) if ivar is None else np.asarray(ivar, np.float32)),
            fits.Column(name="and_mask", format="J", array=np.asarray(and_mask, np.int32))]
    if wdisp is not None:
        cols.append(fits.Column(name="wdisp", format="E", array=np.full(n, wdisp, dtype=np.float32)))
    specobj = fits.BinTableHDU.from_columns([
        fits.Column(name="Z", format="E", array=np.array([z], np.float32)),
        fits.Column(name="ZWARNING", format="J", array=np.array([zwarning])),
        fits.Column(name="CLASS", format="6A", array=np.array([klass]))], name="SPECOBJ")
    fits.HDUList([fits.PrimaryHDU(), fits.BinTableHDU.from_columns(cols, name="COADD"), specobj]).writeto(path)
    return 10.0 ** loglam.astype(np.float32).astype(np.float64)


def read_table(folder):
    lines = (folder / "korvendal-prep.tsv").read_text().strip().split("\n")
    head = lines[0][1:].split("\t")
    return {r[0]: dict(zip(head, r)) for r in (l.split("\t") for l in lines[1:])}


def test_only_the_bits_that_mark_bad_values_flag_a_pixel(tmp_path):
    """Informational bits on good pixels keep them; bad-value bits and ivar 0 flag."""
    mask = [BIT["MANYBADCOLUMNS"]] * 10
    mask[2] |= BIT["NEARBADPIXEL"] | BIT["PARTIALREJECT"]
    mask[4] |= BIT["BRIGHTSKY"]
    mask[6] |= BIT["COMBINEREJ"]
    mask[8] |= BIT["NODATA"]
    ivar = [1.0] * 10
    ivar[8] = 0.0
    path = str(tmp_path / "spec.fits")
    write_spec(path, mask, ivar)
    proc = run_tool("korvendal-prep", path, "-d", str(tmp_path))
    assert proc.returncode == 0, proc.stderr
    np.testing.assert_array_equal(np.loadtxt(tmp_path / "spec.txt")[:, 3], [0, 0, 0, 0, 2, 0, 2, 0, 2, 0])
    assert ("3 flagged (ivar <= 0: 1, BRIGHTSKY: 1, NODATA: 1, COMBINEREJ: 1; bits set on kept pixels: "
            "MANYBADCOLUMNS: 7, NEARBADPIXEL: 1, PARTIALREJECT: 1)") in proc.stderr
    row = read_table(tmp_path)["spec.txt"]
    assert (row["flagged"], row["flag_ivar"], row["flag_BRIGHTSKY"], row["flag_NODATA"]) == ("3", "1", "1", "1")

    # Bits chosen by name replace the default list; an unknown name is refused.
    proc = run_tool("korvendal-prep", path, "-d", str(tmp_path), "--mask-bits", "nearbadpixel,NODATA")
    assert proc.returncode == 0, proc.stderr
    np.testing.assert_array_equal(np.loadtxt(tmp_path / "spec.txt")[:, 3], [0, 0, 2, 0, 0, 0, 0, 0, 2, 0])
    row = read_table(tmp_path)["spec.txt"]  # the new row replaces the old; a bit not chosen has no count
    assert (row["flag_NEARBADPIXEL"], row["flag_NODATA"]) == ("1", "1") and "flag_BRIGHTSKY" not in row
    proc = run_tool("korvendal-prep", path, "-d", str(tmp_path), "--mask-bits", "BADPIXEL")
    assert proc.returncode == 2 and "unknown mask bit BADPIXEL" in proc.stderr


def test_warnings_on_stderr_and_in_the_grid_row(tmp_path):
    path = str(tmp_path / "star.fits")
    write_spec(path, [0] * 20, z=0.1, start=3950.0, zwarning=4, klass="STAR")  # rest 3590-3606 A
    good = str(tmp_path / "good.fits")
    write_spec(good, [0] * 40, z=0.1)  # rest 3544-3577 A
    proc = run_tool("korvendal-prep", path, good, "-d", str(tmp_path), "--rows", "-", "--fit-range", "3550", "3570")
    assert proc.returncode == 0, proc.stderr
    warnings = [l for l in proc.stderr.split("\n") if l.startswith("korvendal-prep: warning: ")]
    assert [w.split(": ", 3)[2] for w in warnings] == [path] * 3
    assert "ZWARNING = 4" in warnings[0] and "CLASS = STAR, not GALAXY" in warnings[1]
    assert "does not cover the fit range 3550-3570 A: 20.0 A below 35" in warnings[2]
    rows = proc.stdout.strip().split("\n")[-2:]
    assert rows[0].startswith("star.txt ") and "star.out  # warning: ZWARNING = 4" in rows[0]
    assert rows[1].endswith("good.out") and "#" not in rows[1]
    table = read_table(tmp_path)
    assert (table["star.txt"]["zwarning"], table["star.txt"]["class"]) == ("4", "STAR")


def test_instrumental_fwhm_in_the_table(tmp_path):
    """From the dispersion column where there is one, else 2.76 A observed; both over 1 + z."""
    with_col = str(tmp_path / "wdisp.fits")
    wave = write_spec(with_col, [0] * 30, z=0.1, start=4400.0, wdisp=1.2)
    without = str(tmp_path / "plain.fits")
    write_spec(without, [0] * 30, z=0.1, start=4400.0)
    assert run_tool("korvendal-prep", with_col, without, "-d", str(tmp_path)).returncode == 0
    table = read_table(tmp_path)
    want = np.median(2.0 * np.sqrt(2.0 * np.log(2.0)) * 1.2 * np.log(10.0) * 1e-4 * wave / 1.1)
    assert abs(float(table["wdisp.txt"]["fwhm_inst_rest"]) - want) < 1e-3
    assert table["wdisp.txt"]["fwhm_source"] == "wdisp"
    assert abs(float(table["plain.txt"]["fwhm_inst_rest"]) - 2.76 / 1.1) < 1e-3
    assert table["plain.txt"]["fwhm_source"] == "sdss"
    # Pixel by pixel beside the spectrum, for the correction of the dispersion.
    assert table["wdisp.txt"]["lsf"] == "wdisp.lsf" and table["plain.txt"]["lsf"] == "-"
    lsf = np.loadtxt(tmp_path / "wdisp.lsf")
    np.testing.assert_allclose(lsf[:, 0], np.loadtxt(tmp_path / "wdisp.txt")[:, 0])
    np.testing.assert_allclose(lsf[:, 1], 2.0 * np.sqrt(2.0 * np.log(2.0)) * 1.2 * np.log(10.0) * 1e-4 * wave / 1.1,
                               atol=1e-4)
    assert not os.path.exists(tmp_path / "plain.lsf")
    # A second run for one file keeps the other's row.
    assert run_tool("korvendal-prep", without, "-d", str(tmp_path), "--z", "0.2").returncode == 0
    table = read_table(tmp_path)
    assert set(table) == {"wdisp.txt", "plain.txt"} and abs(float(table["plain.txt"]["z"]) - 0.2) < 1e-9


def test_sky_masks_per_galaxy_and_the_fit_with_them(program, tmp_path):
    folder = stage(str(tmp_path / "w"))
    os.mkdir(os.path.join(folder, "sdss"))
    sky = os.path.join(folder, "sky.txt")
    with open(sky, "w") as f:
        f.write("# observed frame, air\n5570 5585  [OI] 5577\n4700.0 4705.0\n")
    proc = run_tool("korvendal-prep", DR8, "-d", "sdss", "--grid", "grid.in", "--fit-range", "3900", "5700",
                    "--sky-masks", "sky.txt", cwd=folder)
    assert proc.returncode == 0, proc.stderr
    z = 0.00401801
    masks = open(os.path.join(folder, "NGC3522_SDSS_DR8.masks")).read().split("\n")
    n = int(masks[0].split()[0])
    windows = [tuple(float(v) for v in l.split()[:3]) for l in masks[1:n + 1]]
    assert masks[n + 1:] == [""]
    # The sky windows at their rest wavelengths (air -> vacuum, / (1 + z), -> air), merged
    # with the example's rest-frame windows and sorted.
    def rest(l_air):
        return vac2air(air_to_vac(l_air) / (1 + z))
    assert (round(rest(4700.0), 2), round(rest(4705.0), 2), 0.0) in windows
    assert (round(rest(5570.0), 2), round(rest(5585.0), 2), 0.0) in windows
    assert abs(rest(5577.0) - 5577.0 / (1 + z)) < 0.01
    assert (3718.0, 3738.0, 0.0) in windows and (5868.0, 5904.0, 0.0) in windows  # HeI and Na D touch
    assert (6708.0, 6740.0, 0.0) in windows  # the two [SII] windows touch too
    assert len(windows) == 11 and windows == sorted(windows)
    row = open(os.path.join(folder, "grid.in")).read().split("\n")[15]
    assert row.split()[3] == "NGC3522_SDSS_DR8.masks"
    run_program(program, folder, open(os.path.join(folder, "grid.in")).read())
    r = kio.read_result(os.path.join(folder, "out", "NGC3522_SDSS_DR8.out"))
    assert r.header["arq_masks"] == "NGC3522_SDSS_DR8.masks"
    s = r.spectrum
    inside = (s["l_obs"] >= rest(5570.0) + 1) & (s["l_obs"] <= rest(5585.0) - 1)
    assert inside.sum() >= 12 and np.all(s["wei"][inside] <= 0)

    # A masks file that cannot be read stops before anything is written.
    proc = run_tool("korvendal-prep", DR8, "-d", "sdss", "--sky-masks", "--masks", "none.txt", cwd=folder)
    assert proc.returncode == 2 and "none.txt" in proc.stderr


def air_to_vac(l):
    v = l
    for _ in range(6):
        v = v + (l - vac2air(v))
    return v

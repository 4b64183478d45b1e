"""`converged` on the two kinds of fit it must tell apart, fitted with the
recommended configurations and korvendal-batch --seeds 2: a high-S/N old
galaxy (NGC 3522, S/N 29, 156 elements) whose seeds differ in chi-square
but agree within the errors in every quantity, converged; a real low-S/N
galaxy (S/N 6, 42 elements), not converged and flagged; and the same galaxy
over 400 A of its blue end only, where its chi-square is nearly flat in v0
over +-100 km/s: not converged, its kinematics unmeasured."""

import os
import shutil

import numpy as np
import pytest
from astropy.table import Table

from conftest import DATA, EXAMPLES, SHARED_DATA, grid_text, run_program, run_tool, stage, with_header_line

from korvendal import catalogue as cat

LOW_SN = "spec-0266-51602-0638"


@pytest.fixture(scope="module")
def catalogue(program, tmp_path_factory):
    if not os.path.isfile(os.path.join(SHARED_DATA, "sdss", LOW_SN + ".fits")) or \
            not os.path.isfile(os.path.join(SHARED_DATA, "bases", "miles156.base")):
        pytest.skip("the shared SDSS spectra and MILES bases are not there")
    folder = stage(str(tmp_path_factory.mktemp("converged")))
    for name in ("miles42.base", "miles156.base"):
        shutil.copy(os.path.join(SHARED_DATA, "bases", name), folder)
    for name in ("config_miles42", "config_miles156"):
        shutil.copy(os.path.join(EXAMPLES, name), folder)
    os.mkdir(os.path.join(folder, "sdss"))
    proc = run_tool("korvendal-prep", os.path.join(SHARED_DATA, "sdss", LOW_SN + ".fits"),
                    os.path.join(DATA, "NGC3522_SDSS_DR8.fits"), "-d", "sdss", cwd=folder)
    assert proc.returncode == 0, proc.stderr
    rows = ["NGC3522_SDSS_DR8.txt  config_miles156  miles156.base  masks.txt  CCM  0.0  150.0  old.out\n",
            f"{LOW_SN}.txt  config_miles42  miles42.base  masks.txt  CCM  0.0  150.0  faint.out\n"]
    grid = with_header_line(with_header_line(grid_text(rows, l_range=(3800.0, 7000.0)), 3, "sdss/"),
                            2, os.path.join(SHARED_DATA, "miles") + "/")
    with open(os.path.join(folder, "grid.in"), "w") as f:
        f.write(grid)
    # The faint galaxy over 3950-4350 A, S/N measured at 4100-4200 A.
    os.mkdir(os.path.join(folder, "blue"))
    for name in ("sdss", "miles42.base", "masks.txt", "config_miles42"):
        os.symlink(os.path.join(folder, name), os.path.join(folder, "blue", name))
    os.mkdir(os.path.join(folder, "blue", "out"))
    blue = grid_text([f"{LOW_SN}.txt  config_miles42  miles42.base  masks.txt  CCM  0.0  150.0  flat.out\n"],
                     l_range=(3950.0, 4350.0))
    blue = with_header_line(with_header_line(blue, 3, "sdss/"), 2, os.path.join(SHARED_DATA, "miles") + "/")
    blue = with_header_line(with_header_line(blue, 7, "4100.0"), 8, "4200.0")
    run_program(program, os.path.join(folder, "blue"), blue)
    proc = run_tool("korvendal-batch", "--program", program, "grid.in", "-j", "2", "--per-job", "1",
                    "--seeds", "2", cwd=folder)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    proc = run_tool("korvendal-collect", "grid.in", "-o", "cat.fits", cwd=folder)
    assert proc.returncode == 0, proc.stderr
    t = Table.read(os.path.join(folder, "cat.fits"), hdu="CATALOGUE")
    rows = {os.path.basename(o)[:-4]: r for o, r in zip(t["output"], t)}
    proc = run_tool("korvendal-collect", "grid.in", "-o", "cat.fits", cwd=os.path.join(folder, "blue"))
    assert proc.returncode == 0, proc.stderr
    rows["flat"] = Table.read(os.path.join(folder, "blue", "cat.fits"), hdu="CATALOGUE")[0]
    return rows


def test_old_galaxy_converged_though_its_seeds_differ_in_chi_square(catalogue):
    r = catalogue["old"]
    assert r["n_seeds"] == 2 and r["converged"] == 1, r["converged_why"]
    # The seeds agree within the errors in every quantity, whatever their
    # chi-squares; the fractions are far from their best (a few tens in
    # chi-square) and still give the same mean age.
    for p in ("v0", "vd", "AV"):
        assert r[f"seeds_{p}"] <= cat.CONVERGED_SIGMAS * r[f"cert_err_{p}"], p
    assert r["cert_delta_chi2_x"] > 5.0
    assert abs(r["cert_log_age_light"] - r["log_age_light"]) <= cat.CONVERGED_AGE
    assert 0.5 < r["cert_err_vd"] < 3.0 and not int(r["quality"]) & 16


def test_low_sn_galaxy_not_converged_and_flagged(catalogue):
    r = catalogue["faint"]
    assert r["SN"] < 10 and r["converged"] == 0 and int(r["quality"]) & 16
    assert r["converged_why"].strip()
    # Its errors are large: tens of km/s.
    assert r["cert_err_v0"] > 10.0 and r["cert_err_vd"] > 10.0
    # The reported seed is the one of the lowest chi-square.
    assert r["seed_reported"] in (1, 2) and r["seeds_delta_chi2"] >= 0.0
    assert np.isfinite(r["cert_chi2_min"]) and r["cert_chi2_fit"] >= r["cert_chi2_min"] - 1e-6 * r["cert_chi2_fit"]


def test_spectrum_flat_in_v0_not_converged_kinematics_unmeasured(catalogue):
    r = catalogue["flat"]
    assert r["SN"] < 10 and r["converged"] == 0 and int(r["quality"]) & 16
    assert "v0 unmeasured" in r["converged_why"]
    assert r["cert_err_v0"] > cat.CONVERGED_V0_ERR

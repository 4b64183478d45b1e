"""korvendal-collect: one catalogue row per grid row, from what the program
and the batch tool wrote, in FITS and ECSV alike, and read_folder()."""

import os
import shutil

import numpy as np
import pytest
from astropy.table import Table

from conftest import DATA, ROW, grid_text, run_tool, write_abandoned_spectra

from korvendal import catalogue
from korvendal import io as kio

DR8 = os.path.join(DATA, "NGC3522_SDSS_DR8.fits")


@pytest.fixture(scope="module")
def survey(program, tmp_path_factory):
    """A six-row survey run by the batch tool from korvendal-prep's spectra:
    rows 1, 2 done; 3 names a missing spectrum (not run); 4 is
    abandoned; 5's result is then cut short; 6's result and log removed."""
    from conftest import stage
    folder = stage(str(tmp_path_factory.mktemp("survey")))
    os.makedirs(os.path.join(folder, "sdss"))
    assert run_tool("korvendal-prep", DR8, "-d", "sdss", cwd=folder).returncode == 0
    rows = [ROW.format(out=f"g{k}.out") for k in range(1, 7)]
    rows[2] = rows[2].replace("NGC3522_SDSS_DR8.txt", "missing.txt")
    write_abandoned_spectra(os.path.join(folder, "sdss"))
    rows[3] = rows[3].replace("NGC3522_SDSS_DR8.txt", "negative.txt")
    with open(os.path.join(folder, "grid.in"), "w") as f:
        f.write(grid_text(rows).replace("\nspectra/\n", "\nsdss/\n"))
    proc = run_tool("korvendal-batch", "--program", program, "grid.in", "-j", "1", "--per-job", "6", cwd=folder)
    assert proc.returncode == 1, proc.stdout + proc.stderr
    out = os.path.join(folder, "out")
    with open(os.path.join(out, "g5.out")) as f:
        text = f.read()
    with open(os.path.join(out, "g5.out"), "w") as f:
        f.write(text[:len(text) // 2])
    for name in ("g6.out", "g6.out.log"):
        os.remove(os.path.join(out, name))
    return folder


def test_catalogue_rows_statuses_and_values(survey):
    tables = {}
    for ext in ("fits", "ecsv"):
        proc = run_tool("korvendal-collect", "grid.in", "-o", f"cat.{ext}", cwd=survey)
        assert proc.returncode == 0, proc.stderr
        assert "6 rows in cat." + ext + ": 2 done, 1 aborted, 2 failed, 1 missing" in proc.stdout
        tables[ext] = Table.read(os.path.join(survey, f"cat.{ext}"))
    t = tables["fits"]
    assert list(t["row"]) == [1, 2, 3, 4, 5, 6]
    assert [s.strip() for s in t["status"]] == ["done", "done", "failed", "aborted", "failed", "missing"]
    assert t["reason"][2] == "input files missing: sdss/missing.txt (observed spectrum)"
    assert t["reason"][3].startswith("ATT: fobs_norm =")
    assert "g5.out" in t["reason"][4] and "truncated" in t["reason"][4]
    assert t["spectrum"][0] == "sdss/NGC3522_SDSS_DR8.txt" and t["output"][0] == "out/g1.out"
    assert str(t["vd"].unit) == "km / s" and str(t["AV"].unit) == "mag" and str(t["Mcor_tot"].unit) == "1e-17 erg solMass / (cm2 s solLum)"

    r = kio.read_result(os.path.join(survey, "out", "g1.out"))
    means = kio.mean_populations(r)
    assert t["v0"][0] == r.header["v0_min"] and t["vd"][0] == r.header["vd_min"]
    assert t["chi2_Nl_eff"][0] == r.header["chi2/Nl_eff"] and t["Nl_eff"][0] == r.header["Nl_eff"]
    assert t["log_age_mass"][0] == means["mass"].log_age and t["mh_light_spread"][0] == means["light"].mh_spread
    np.testing.assert_array_equal(t["x"][0], r.population["x_j"] / 100.0)
    np.testing.assert_array_equal(t["m"][0], r.population["Mcor_j"] / 100.0)
    # From the prep table: redshift and the resolution-corrected dispersion.
    assert t["z"][0] == pytest.approx(0.00401801) and t["fwhm_inst"][0] == pytest.approx(2.749)
    # Fitted without --seeds: the done rows are judged by their certificates
    # alone, the others have nothing to judge.
    assert list(t["n_seeds"]) == [0] * 6 and list(t["converged"][2:]) == [-1] * 4
    for i in (0, 1):
        why = t["converged_why"][i]
        assert t["converged"][i] in (0, 1) and (t["converged"][i] == 1) == (np.ma.is_masked(why) or not why.strip())
        c = kio.read_result(os.path.join(survey, "out", f"g{i + 1}.out")).certificate
        assert t["cert_delta_chi2_x"][i] == c.delta_chi2_x and t["cert_err_vd"][i] == c.sigma_scaled["vd"]
        np.testing.assert_array_equal(t["cert_x"][i], c.x_min)
    assert str(t["cert_err_v0"].unit) == "km / s"
    assert t["vd_corr"][0] == kio.result_corrected_dispersion(r, 2.749).vd_corrected
    assert t["z"][3] != t["z"][3] or t["z"][3] is np.ma.masked  # negative.txt has no prep row

    e = tables["ecsv"]
    for name in t.colnames:
        a, b = np.ma.filled(t[name], np.nan) if t[name].dtype.kind == "f" else t[name], e[name]
        if a.dtype.kind == "f":
            np.testing.assert_array_equal(np.asarray(a), np.asarray(b), err_msg=name)
        else:
            assert [str(v).strip() for v in a] == [str(v).strip() for v in b], name


def test_read_folder_gives_the_same_columns(survey):
    cat = Table.read(os.path.join(survey, "cat.fits")) if os.path.exists(os.path.join(survey, "cat.fits")) else None
    t = catalogue.read_folder(os.path.join(survey, "out"), prep_table=os.path.join(survey, "sdss", "korvendal-prep.tsv"))
    names = [os.path.basename(o) for o in t["output"]]
    assert names == ["g1.out", "g2.out", "g5.out"]
    assert list(t["status"]) == ["done", "done", "failed"]
    if cat is not None:
        assert t.colnames == cat.colnames
        for name in ("vd", "vd_corr", "log_age_light", "z"):
            assert t[name][0] == cat[name][0], name


def test_unusable_grid_or_catalogue_name(survey):
    proc = run_tool("korvendal-collect", "missing.in", "-o", "cat.fits", cwd=survey)
    assert proc.returncode == 2 and "missing.in" in proc.stderr
    proc = run_tool("korvendal-collect", "grid.in", "-o", "cat.csv", cwd=survey)
    assert proc.returncode == 2 and ".fits or .ecsv" in proc.stderr
    proc = run_tool("korvendal-collect", "--help")
    assert proc.returncode == 0 and "exit status:" in proc.stdout


def test_seed_spreads_flag_the_stalled_fit(seeded):
    """--seeds 2 on the example galaxy and its copy with most of the blue half
    flagged: the catalogue's spreads are the seeds' own, and only the
    flagged copy is not converged."""
    folder = seeded["folder"]
    proc = run_tool("korvendal-collect", "grid.in", "-o", "cat.fits", cwd=folder)
    assert proc.returncode == 0, proc.stderr
    t = Table.read(os.path.join(folder, "cat.fits"))
    assert list(t["n_seeds"]) == [2, 2] and list(t["converged"]) == [1, 0]
    not_converged = next(bit for bit, name, _ in catalogue.QUALITY_BITS if name == "NOT_CONVERGED")
    assert [int(q) & not_converged for q in t["quality"]] == [0, not_converged]
    for i, name in enumerate(("good.out", "blue.out")):
        one, two = (kio.read_result(os.path.join(folder, "out", p)) for p in (name, name + ".seeds/2.out"))
        chi2 = [r.header["chi2/Nl_eff"] * r.header["Nl_eff"] for r in (one, two)]
        assert t["seeds_chi2"][i] == pytest.approx(abs(chi2[0] - chi2[1]), rel=1e-5)
        assert t["seeds_v0"][i] == pytest.approx(abs(one.header["v0_min"] - two.header["v0_min"]), abs=1e-6)
        ages = [kio.mean_population(r, "mass").log_age for r in (one, two)]
        assert t["seeds_log_age_mass"][i] == pytest.approx(abs(ages[0] - ages[1]), rel=1e-5)
        # The row reports the seed of the lowest chi-square, and says which.
        best = int(np.argmin(chi2))
        assert t["seed_reported"][i] == best + 1 and t["vd"][i] == (one, two)[best].header["vd_min"]
        assert t["seeds_delta_chi2"][i] == pytest.approx(chi2[0] - chi2[best], abs=0.01)  # the spread table's 6 digits

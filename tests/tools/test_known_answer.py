"""A handful of known-answer galaxies (bench/known_answer.py) at S/N 30 on the
10-element base: the fits must give back the kinematics, the dust, the mean
ages and metallicities that went in, within loose margins, and fit the
spectrum about as well as the model the galaxy was made from."""

import json
import os
import sys

import pytest

from conftest import SOURCE_DIR, program_path

sys.path.insert(0, os.path.join(SOURCE_DIR, "bench"))
import known_answer  # noqa: E402

DATA = os.environ.get("KORVENDAL_DATA_DIR") or os.path.join(SOURCE_DIR, "..", "shared", "data")
MOCK = os.environ.get("KORVENDAL_MOCK_GALAXY") or os.path.join(SOURCE_DIR, "build", "korvendal_mock_galaxy")

# Largest |fit - truth| allowed. The validation's S/N-20 and S/N-50 rows on
# this base (docs/validation.md) have standard deviations of half of these
# (v0) to a fifth of them or less.
MARGINS = {"v0": 15.0, "vd": 30.0, "AV": 0.15, "age_L": 0.2, "mh_L": 0.2, "age_M": 0.3, "mh_M": 0.3}


@pytest.fixture(scope="module")
def mocks(tmp_path_factory):
    program = program_path()
    if program is None or not os.access(MOCK, os.X_OK):
        pytest.skip("korvendal or korvendal_mock_galaxy is not built")
    if not os.path.isdir(os.path.join(DATA, "miles")):
        pytest.skip("MILES spectra absent")
    out = tmp_path_factory.mktemp("known_answer")
    status = known_answer.main(["--base", "miles10", "--data", DATA, "--per-cell", "5", "--sn", "30",
                                "--seed", "5", "--out", str(out), "--program", program, "--mock", MOCK,
                                "--nice", "0"])
    with open(out / "mocks.json") as f:
        report = json.load(f)
    assert status == 0, report["failed"]
    return report["rows"]


def test_every_mock_is_recovered(mocks):
    assert len(mocks) == 5
    # One to four populations and several extinction laws among them.
    assert len({len(m["recipe"]["idx"]) for m in mocks}) >= 2
    assert {m["recipe"]["law"] for m in mocks} == set(known_answer.LAWS[:5])
    for m in mocks:
        for q, margin in MARGINS.items():
            assert abs(m["fit"][q] - m["truth"][q]) < margin, (m["name"], q, m["fit"][q], m["truth"][q])
        # YAV is defined by the young elements' light: tested where they
        # give a third of it or more (one of these mocks).
        if m["young_light"] >= 0.3:
            assert abs(m["fit"]["YAV"] - m["truth"]["YAV"]) < 0.3, m["name"]
    assert any(m["young_light"] >= 0.3 for m in mocks)


def test_fits_are_as_good_as_the_truth(mocks):
    # Per fitted pixel, the best model is at most slightly worse than the
    # noiseless input model and chi-square per pixel is near 1 (noise of the
    # stated S/N).
    for m in mocks:
        assert m["chi2_fit"] - m["chi2_true"] < 0.01 * m["n_pix"], m["name"]
        assert abs(m["chi2_true"] / m["n_pix"] - 1.0) < 0.1, m["name"]



def test_young_and_old_mixtures_and_the_chains_estimators(mocks):
    """The youngold recipe mixes one element of at most 2 Gyr with one of at
    least 6 Gyr; each fit keeps the chains' estimators of the mass-weighted
    means beside the best model's."""
    elements = known_answer.read_base(os.path.join(DATA, "bases", "miles10.base"))
    for rec in known_answer.make_recipes(elements, 20, "youngold", 3, None, False):
        young, old = (elements[i]["age"] for i in rec["idx"])
        assert young <= 2.0e9 and old >= 6.0e9 and 0.2 <= rec["light"][0] <= 0.8
        assert abs(sum(rec["light"]) - 1.0) < 1e-12
    for r in mocks:
        assert {"age_M_ave", "mh_M_ave", "age_M_chains", "mh_M_chains"} <= set(r["fit"])
        assert abs(r["fit"]["age_M_chains"] - r["fit"]["age_M"]) < 0.5


def test_pdf_mode_posterior_estimators(tmp_path):
    """With --pdf each mock is fitted again in "PDF" mode: the posterior
    mean of the step file's mass-weighted log age is kept beside the best
    model's, near the truth; the large step file is summarised and removed,
    and a second run with --reuse reads the summary instead of refitting."""
    program = program_path()
    if program is None or not os.access(MOCK, os.X_OK):
        pytest.skip("korvendal or korvendal_mock_galaxy is not built")
    if not os.path.isdir(os.path.join(DATA, "miles")):
        pytest.skip("MILES spectra absent")
    argv = ["--base", "miles10", "--data", DATA, "--recipe", "youngold", "--no-young", "--per-cell", "1",
            "--sn", "50", "--seed", "5", "--pdf", "--out", str(tmp_path), "--program", program, "--mock", MOCK,
            "--nice", "0"]
    assert known_answer.main(argv) == 0
    with open(tmp_path / "mocks.json") as f:
        (row,) = json.load(f)["rows"]
    fit, truth = row["fit"], row["truth"]
    assert fit["pdf_steps"] > 1000
    assert abs(fit["age_M_pdf"] - truth["age_M"]) < 0.3
    assert abs(fit["age_M_pdf"] - fit["age_M"]) < 0.3 and abs(fit["age_L_pdf"] - fit["age_L"]) < 0.1
    assert 0.0 < fit["age_M_pdf_sd"] < 0.5
    out = tmp_path / "out"
    assert not (out / (row["name"] + ".pdf")).exists() and (out / (row["name"] + ".pdf.json")).exists()
    # The summary is what a rerun reads: a changed one shows through.
    with open(out / (row["name"] + ".pdf.json")) as f:
        summary = json.load(f)
    summary["age_M_pdf"] = 1.0
    with open(out / (row["name"] + ".pdf.json"), "w") as f:
        json.dump(summary, f)
    assert known_answer.main(argv + ["--reuse"]) == 0
    with open(tmp_path / "mocks.json") as f:
        assert json.load(f)["rows"][0]["fit"]["age_M_pdf"] == 1.0



FAST = ["--set", "48=3", "--set", "73=2", "--set", "75=2.0", "--set", "76=10.0", "--set", "98=0",
        "--set", "107=FAST SPREAD"]


def test_fast_fit_reaches_the_best_valley_of_the_extinctions(tmp_path):
    """With young (flagged) elements the chi-square over AV and YAV can hold
    two valleys. On these mocks (the validation's second set, 10 elements)
    the short chains of the fast configuration leave m000 at S/N 100 (44 %
    young light, AV 0.41, YAV 0.02) in the other one (AV 0.19, YAV 0.63,
    145 above the truth's chi-square); the polish's scan of YAV must bring
    every S/N-100 fit to within 0.02 per pixel of the truth, and m000 to its
    AV. At S/N 20, m013 (75 % young light) is left in a valley 6 above the
    one of the truth (AV -0.18, YAV 0.92 against 0.26, 0.25): the second
    valley's searches must reach it. (A mock's noise depends on its place
    in the S/N list, so the list is the validation's.)"""
    program = program_path()
    if program is None or not os.access(MOCK, os.X_OK):
        pytest.skip("korvendal or korvendal_mock_galaxy is not built")
    if not os.path.isdir(os.path.join(DATA, "miles")):
        pytest.skip("MILES spectra absent")
    status = known_answer.main(["--base", "miles10", "--data", DATA, "--per-cell", "20", "--sn", "5,10,20,50,100",
                                "--seed", "5", "--out", str(tmp_path), "--program", program, "--mock", MOCK,
                                "--nice", "0", "--jobs", "2", *FAST])
    with open(tmp_path / "mocks.json") as f:
        rows = json.load(f)["rows"]
    assert status == 0 and len(rows) == 100
    for m in (m for m in rows if m["sn"] == 100):
        assert m["chi2_fit"] - m["chi2_true"] < 0.02 * m["n_pix"], m["name"]
    m000 = next(m for m in rows if m["name"] == "m000_sn100")
    assert m000["young_light"] > 0.3
    assert abs(m000["fit"]["AV"] - m000["truth"]["AV"]) < 0.05
    assert abs(m000["fit"]["YAV"] - m000["truth"]["YAV"]) < 0.2
    m013 = next(m for m in rows if m["name"] == "m013_sn20")
    assert m013["young_light"] > 0.5
    assert abs(m013["fit"]["AV"] - m013["truth"]["AV"]) < 0.1
    assert abs(m013["fit"]["YAV"] - m013["truth"]["YAV"]) < 0.2
    assert m013["chi2_fit"] - m013["chi2_true"] < -8.0


def test_paired_judgement_of_two_runs():
    """The judgement of a run against a reference on the same mocks: worse
    only beyond the mocks' noise, and the same answer every time."""
    import numpy as np
    rng = np.random.default_rng(3)
    noise = rng.normal(0.0, 1.0, 40)
    other = rng.normal(0.0, 1.0, 40)
    cases = [  # (run, reference, bias worse, scatter worse)
        (noise, noise, False, False),                       # the same fits
        (noise + 0.05 * other, noise, False, False),        # within the noise
        (3.0 * noise, noise, False, True),                  # three times the scatter
        (noise + 1.0, noise, True, False),                  # a bias of one sigma, shared noise
        (noise, 3.0 * noise, False, False),                 # better than the reference
        (np.append(noise[:39], 8.0), noise, False, False),  # one outlier among 40
    ]
    for a, b, bias_worse, scatter_worse in cases:
        got = known_answer.paired_judgement(a, b)
        assert got[:2] == (bias_worse, scatter_worse), got
        assert known_answer.paired_judgement(a, b) == got
    assert known_answer.paired_judgement([0.1, 0.2], [0.0, 0.0])[:2] == (False, False)  # too few mocks

"""korvendal.io: the result file and the PDF step file as the program writes them."""

import os

import numpy as np
import pytest

from korvendal import files as kfiles
from korvendal import io as kio
from conftest import ABANDONED


def test_result_file_every_section(fitted):
    r = kio.read_result(fitted["result"])
    h = r.header
    assert (h["N_base"], h["N_chains"], h["idum_orig"], h["red_law_option"]) == (10, 4, -7, "CCM")
    assert h["arq_obs"] == "NGC3522_SDSS_DR8.txt" and h["arq_base"] == "base/miles10.base"
    assert (h["l_ini"], h["l_fin"], h["dl"], h["dl_cushion"]) == (3900.0, 5100.0, 1.0, 50.0)
    assert h["clip_method"] == "NSIGMA" and h["Ntot_cliped"] >= 0
    assert h["NOl_eff"] - h["Nl_eff"] == h["Ntot_cliped"]
    for name in ("v0_min", "vd_min", "AV_min", "chi2/Nl_eff", "Mcor_tot", "wdt_TotTime", "wei_limit"):
        assert np.isfinite(h[name])

    pop = r.population
    assert list(pop["j"]) == list(range(1, 11))
    assert set(pop["component_j"]) == {"MILES"}
    assert np.isclose(pop["x_j"].sum(), h["sum_of_x"], atol=0.01)
    assert np.isclose(pop["Mcor_j"].sum(), 100.0, atol=0.01)
    assert sorted(set(pop["Z_j"])) == [0.00756, 0.03153]
    np.testing.assert_array_equal(r.single_element["x"], pop["SSP_x"])

    c = r.chains
    assert c["x_chains"].shape == (10, 4) and c["m_chains"].shape == (10, 4)
    np.testing.assert_allclose(c["x_min"], pop["x_j"], atol=1e-4)
    assert c["AV"][0] == h["AV_min"] and c["AV"][2].shape == (4,)
    assert np.isclose(c["chi2"][0], h["chi2/Nl_eff"], rtol=1e-3)
    assert c["v0_before_EX0s"] == h["v0_before_EX0s"]

    s = r.spectrum
    n = len(s["l_obs"])
    assert n == 1201 and s["l_obs"][0] == 3900.0 and s["l_obs"][-1] == 5100.0
    wei = s["wei"]
    assert (wei > 0).sum() == h["Nl_eff"]
    assert (wei == -1).sum() == h["Ntot_cliped"]
    assert (wei == -2).sum() > 0 and (wei == 0).sum() > 0


def test_chain_rows_continued_over_several_lines(fitted):
    """With 20 chains every chain row holds 22 values: 20 on its first line, 2 on the next."""
    r = kio.read_result(fitted["result20"])
    assert r.chains["x_chains"].shape == (10, 20)
    assert r.chains["Mass"][2].shape == (20,)
    assert len(r.spectrum["l_obs"]) == 1201
    assert np.all(np.isfinite(r.chains["m_chains"]))


def test_pdf_step_file(fitted):
    p = kio.read_pdf(fitted["pdf"])
    assert p.header["N_chains"] == 4 and p.header["N_base"] == 10 and p.header["red_law"] == "CCM"
    s = p.samples
    assert set(s) == set(kio.PDF_COLUMNS)
    assert len(p) > 100 and all(len(v) == len(p) for v in s.values())
    assert set(np.unique(s["i_chain"])) == {1, 2, 3, 4}
    assert np.all(np.isfinite(s["log_Chi2"])) and np.all(s["at_mass"] > 8)


def test_pdf_chain_numbers_of_100_and_more(fitted, tmp_path):
    """Chains 100 and up are written as "**": read as -1, the rest as usual."""
    lines = open(fitted["pdf"]).read().split("\n")
    first = next(i for i, l in enumerate(lines) if not l.startswith("#"))
    lines[first] = "**" + lines[first][2:]
    stars = kio.read(write(tmp_path, "stars.pdf", "\n".join(lines)))
    plain = kio.read_pdf(fitted["pdf"])
    assert stars.samples["i_chain"][0] == -1
    np.testing.assert_array_equal(stars.samples["i_chain"][1:], plain.samples["i_chain"][1:])
    np.testing.assert_array_equal(stars.samples["AV"], plain.samples["AV"])


def write(tmp_path, name, text):
    path = tmp_path / name
    path.write_text(text)
    return str(path)


def test_broken_and_foreign_files(fitted, placeholder, tmp_path):
    result = open(fitted["result"]).read()
    pdf = open(fitted["pdf"]).read()
    lines = result.split("\n")
    cut_spectrum = "\n".join(lines[:-100]) + "\n"
    cut_head = "\n".join(lines[:30]) + "\n"
    cut_chains = "\n".join(lines[:lines.index("## Synthesis Results - Average & Chains ##") + 5]) + "\n"
    cases = [
        (kio.read_result, "cut_spectrum.out", cut_spectrum, "truncated"),
        (kio.read_result, "cut_head.out", cut_head, "truncated"),
        (kio.read_result, "cut_chains.out", cut_chains, "truncated"),
        (kio.read_result, "placeholder.out", placeholder["text"], "placeholder"),
        (kio.read_pdf, "placeholder.pdf", placeholder["text"], "placeholder"),
        (kio.read_result, "config.out", open(__file__).read(), "not a korvendal result file"),
        (kio.read_result, "empty.out", "", "not a korvendal result file"),
        (kio.read_result, "pdf.out", pdf[:5000], "PDF step file, not a result file"),
        (kio.read_pdf, "result.pdf", result, "result file, not a PDF step file"),
        (kio.read_pdf, "cut_line.pdf", pdf[:len(pdf) - 10], "truncated"),
        (kio.read_pdf, "cut_head.pdf", "\n".join(pdf.split("\n")[:8]) + "\n", "truncated"),
    ]
    for reader, name, text, words in cases:
        path = write(tmp_path, name, text)
        with pytest.raises(kio.KorvendalFileError) as err:
            reader(path)
        assert path in str(err.value) and words in str(err.value), (name, str(err.value))
    with pytest.raises(kio.KorvendalFileError, match="cannot read"):
        kio.read_result(str(tmp_path / "missing.out"))


def test_overflowed_fields_read_as_nan(fitted, tmp_path):
    lines = open(fitted["result"]).read().split("\n")
    at = next(i for i, l in enumerate(lines) if l.endswith("[Nglobal_steps]"))
    lines[at] = "*********" + lines[at][9:]
    at = next(i for i, l in enumerate(lines) if l.endswith("[Nl_obs]")) + 1
    lines[at] = lines[at][:20] + "*********" + lines[at][29:]
    r = kio.read_result(write(tmp_path, "stars.out", "\n".join(lines)))
    assert r.header["Nglobal_steps"] is None
    assert np.isnan(r.spectrum["f_syn"][0]) and np.isfinite(r.spectrum["f_obs"][0])


def test_abort_files_of_every_reason(abandoned):
    """Each abort file the program writes raises the reader's own error with
    the reason the file gives, whatever that reason is."""
    for name, start, _ in ABANDONED:
        path = abandoned[name]
        for reader in (kio.read_result, kio.read_pdf, kio.read):
            with pytest.raises(kio.KorvendalAbortFile) as err:
                reader(path)
            assert err.value.reason.startswith(start), (name, err.value.reason)
            assert str(err.value) == f"{path}: abort file: {err.value.reason}"
            assert "arq_obs" not in err.value.reason and "Run aborted" not in err.value.reason


def test_placeholder_as_the_program_writes_it(placeholder):
    owner = kfiles.placeholder_owner(placeholder["text"])
    assert (owner.pid, owner.host) == (placeholder["pid"], kfiles.host_name())
    assert owner.start > 0
    assert kfiles.owner_state(owner) == "gone"  # its process was killed
    assert kfiles.owner_state(kfiles.Owner(os.getpid(), 0, owner.host)) == "running"
    elsewhere = placeholder["text"].replace(f" on host {owner.host}\n", " on host far.example\n")
    other = kfiles.placeholder_owner(elsewhere)
    assert kfiles.owner_state(other) == "unknown"
    assert other.describe() == f"held by host far.example, process {owner.pid}"
    # Cut before its owner line it is still a placeholder, of no known owner.
    cut = placeholder["text"].split("\n")[0] + "\n"
    assert kfiles.is_placeholder(cut) and kfiles.placeholder_owner(cut) is None


def test_mean_age_and_metallicity_known_answer(fitted):
    """A real result with its fractions replaced: half the light in each of two elements."""
    r = kio.read_result(fitted["result"])
    pop = r.population
    a, b = 0, len(pop["j"]) - 1  # youngest metal-poor and oldest metal-rich of the ten
    la, lb = np.log10(pop["age_j"][[a, b]])
    ma, mb = np.log10(pop["Z_j"][[a, b]] / 0.019)
    assert la < lb and ma < mb
    x = np.zeros(len(pop["j"]))
    x[[a, b]] = 50.0
    pop["x_j"] = x
    pop["Mcor_j"] = np.where(np.arange(len(x)) == b, 100.0, 0.0)
    chains = np.zeros((len(x), 4))
    chains[a, 0] = 80.0            # chain 1: all light in a
    chains[b, 1] = 120.0           # chain 2: all in b (the sum need not be 100)
    chains[[a, b], 2:] = 30.0      # chains 3, 4: half and half
    r.chains["x_chains"] = chains
    r.chains["m_chains"] = np.zeros_like(chains) + np.where(np.arange(len(x)) == b, 100.0, 0.0)[:, None]
    light = kio.mean_population(r, "light")
    assert np.isclose(light.log_age, (la + lb) / 2) and np.isclose(light.mh, (ma + mb) / 2)
    assert np.isclose(light.log_age_spread, np.std([la, lb, (la + lb) / 2, (la + lb) / 2], ddof=1))
    assert np.isclose(light.mh_spread, np.std([ma, mb, (ma + mb) / 2, (ma + mb) / 2], ddof=1))
    mass = kio.mean_populations(r)["mass"]
    assert (mass.log_age, mass.mh, mass.log_age_spread, mass.mh_spread) == (lb, mb, 0.0, 0.0)
    # With another solar metallicity [M/H] shifts by the log of the ratio.
    assert np.isclose(kio.mean_population(r, "light", z_sun=0.02).mh, (ma + mb) / 2 + np.log10(0.019 / 0.02))


def test_mean_population_of_a_fit(fitted):
    r = kio.read_result(fitted["result20"])
    ages = np.log10(r.population["age_j"])
    for m in kio.mean_populations(r).values():
        assert ages.min() <= m.log_age <= ages.max()
        assert 0.0 <= m.log_age_spread < 1.0 and 0.0 <= m.mh_spread < 1.0


def test_dispersion_corrected_for_resolution():
    """SDSS (2.76 A observed) against MILES (2.51 A) at 5000 A: +17 to +25 km/s at z 0.02-0.06."""
    terms = [kio.instrumental_dispersion(2.76 / (1 + z)) for z in (0.02, 0.06)]
    assert 24.0 < terms[0] < 27.0 and 16.0 < terms[1] < 19.0
    # Above z ~ 0.1 the spectrum is sharper than the base: the term is negative.
    assert abs(kio.instrumental_dispersion(2.76 / 1.0996)) < 0.5
    sharp = kio.corrected_dispersion(100.0, 2.76 / 1.3)
    assert sharp.sigma_inst < 0 and sharp.defined and sharp.vd_corrected > 100.0
    assert np.isclose(sharp.vd_corrected ** 2, 100.0 ** 2 + sharp.sigma_inst ** 2)
    c = kio.corrected_dispersion(100.0, 2.76 / 1.004018)
    assert 28.0 < c.sigma_inst < 29.5 and np.isclose(c.vd_corrected, np.sqrt(100.0 ** 2 - c.sigma_inst ** 2))
    low = kio.corrected_dispersion(20.0, 2.76 / 1.004018)
    assert not low.defined and np.isnan(low.vd_corrected)
    # A base as sharp as the spectrum: nothing to correct.
    assert kio.corrected_dispersion(80.0, 2.0, fwhm_base=2.0).vd_corrected == 80.0


def test_dispersion_corrected_with_the_line_width_pixel_by_pixel(fitted):
    """The instrumental term weighted where the fit's information on vd lies:
    none for the base's own width; for a constant width, between the terms at
    the ends of the fit range (it falls as 1/wavelength^2); a width that
    changes in one half alone moves it by that half's share of the weight."""
    r = kio.read_result(fitted["result"])
    lo, hi = r.header["l_ini"], r.header["l_fin"]
    edges = np.array([lo - 100.0, hi + 100.0])
    same = kio.lsf_corrected_dispersion(r, edges, np.full(2, kio.MILES_FWHM))
    assert same.sigma_inst == 0.0 and same.vd_corrected == r.header["vd_min"]
    d = kio.lsf_instrumental_term(r, edges, np.full(2, 3.0))
    ends = [kio.instrumental_dispersion(3.0, wavelength=l) ** 2 for l in (hi, lo)]
    assert ends[0] < d < ends[1]
    lam, w = kio.dispersion_information(r)
    assert len(lam) == (r.spectrum["wei"] > 0).sum() and np.all(w >= 0.0) and w.sum() > 0.0
    mid = 0.5 * (lo + hi) + 0.5  # between two pixels of the 1 A grid
    step = (np.array([lo - 100.0, mid - 1e-6, mid + 1e-6, hi + 100.0]), np.array([2.51, 2.51, 3.0, 3.0]))
    blue_share = w[lam < mid].sum() / w.sum()
    red_only = kio.lsf_instrumental_term(r, *step)
    full = kio.lsf_instrumental_term(r, step[0], np.full(4, 3.0))
    assert 0.0 < red_only < full
    assert np.isclose(red_only, (w[lam > mid] * (3.0 ** 2 - 2.51 ** 2) / 8 / np.log(2) *
                                 (kio.SPEED_OF_LIGHT / lam[lam > mid]) ** 2).sum() / w.sum())
    assert 0.05 < blue_share < 0.95
    c = kio.lsf_corrected_dispersion(r, edges, np.full(2, 3.0))
    assert np.isclose(c.vd_corrected ** 2, r.header["vd_min"] ** 2 - d) and np.isclose(c.sigma_inst, np.sqrt(d))


def test_prep_table_and_a_fit_beyond_the_spectrum(survey_fits):
    """The result of a survey fit finds its table row; pixels without data are marked -3."""
    r = kio.read_result(survey_fits["beyond"])
    row = kio.find_prep_row(r)
    assert row["spectrum"] == "NGC3522_SDSS_DR8.txt" and row["fwhm_source"] == "sdss"
    assert np.isclose(row["z"], 0.00401801) and row["zwarning"] is None and row["flagged"] == 32
    c = kio.result_corrected_dispersion(r, row["fwhm_inst_rest"])
    assert c.defined and np.isclose(c.vd_corrected, np.sqrt(r.header["vd_min"] ** 2 - c.sigma_inst ** 2))
    # The spectrum starts at 3787.35 A: the 88 pixels from 3700 to 3787 have no data.
    s = r.spectrum
    assert np.array_equal(s["wei"] == kio.WEI_NO_DATA, s["l_obs"] < 3787.35)
    assert (s["wei"] == kio.WEI_NO_DATA).sum() == 88
    assert np.all(s["wei"][(s["l_obs"] > 3788) & (s["l_obs"] < 3795)] == kio.WEI_FLAGGED)  # ivar 0 in the file
    console = survey_fits["beyond_console"]
    assert "the fit range reaches beyond the observed spectrum" in console
    assert "   88 pixels below and     0 above it are left out" in console
    with pytest.raises(kio.KorvendalFileError, match="not a korvendal-prep table"):
        kio.read_prep_table(survey_fits["beyond"])


def test_certificate_of_a_result_and_of_a_step_file(fitted, tmp_path):
    """The certificate the program writes beside each output: the fit's
    chi-square is the result file's, never below the minimum over the
    fractions, and the minimum's fractions keep the sum limits."""
    r = kio.read_result(fitted["result"])
    c = r.certificate
    assert c is not None and c.mode == "FIT" and c.solver_status == "solved"
    h = r.header
    assert np.isclose(c.chi2_fit, h["chi2/Nl_eff"] * h["Nl_eff"], rtol=1e-4)
    assert c.n_pixels == h["Nl_eff"]
    assert c.delta_chi2_x >= -1e-9 * c.chi2_fit
    assert np.isclose(c.chi2_fit - c.chi2_min, c.delta_chi2_x, rtol=1e-6, atol=1e-6)
    assert c.x_min.shape == (10,) and np.all(c.x_min >= 0) and 0.5 <= c.x_min.sum() <= 1.5
    assert c.profiled == ["v0", "vd", "AV"] and c.hessian.shape == (3, 3)
    assert all(0 < c.sigma[p] < np.inf for p in c.profiled)
    assert c.delta_chi2_joint >= 0

    p = kio.read_pdf(fitted["pdf"])
    assert p.certificate is not None and p.certificate.mode == "PDF"

    # A result without a certificate (an older run's) reads with None; a
    # certificate of another fit (its point not the result's) is not taken;
    # a broken one is left out with its reason, naming the file.
    for name in ("alone.out", "other.out", "broken.out"):
        with open(fitted["result"]) as src, open(tmp_path / name, "w") as dst:
            dst.write(src.read())
    assert kio.read_result(tmp_path / "alone.out").certificate is None
    text = open(fitted["result"] + ".cert").read()
    other = text.replace("\nv0 ", "\nv0 1").replace("\nv0 1-", "\nv0 -1")
    (tmp_path / "other.out.cert").write_text(other)
    assert kio.read_result(tmp_path / "other.out").certificate is None
    (tmp_path / "broken.out.cert").write_text(text.replace("\nchi2_min ", "\nchi2_min x"))
    broken = kio.read_result(tmp_path / "broken.out")
    assert broken.certificate is None and "broken.out.cert" in broken.certificate_error
    with pytest.raises(kio.KorvendalFileError, match="broken.out.cert.*chi2_min"):
        kio.read_certificate(tmp_path / "broken.out.cert")

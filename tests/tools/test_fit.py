"""Fits from Python (korvendal.fit, fit_many) against the program's own
files for the same inputs and seed, and the errors a fit raises instead of
exiting, printing or crashing."""

import os
import shutil
import subprocess
import sys

import numpy as np
import pytest

from conftest import EXAMPLES, SOURCE_DIR, program_path

korvendal = pytest.importorskip("korvendal")
from korvendal import io as korvendal_io  # noqa: E402

TIMING = "[idt_all, wdt_TotTime"
SPECTRUM = os.path.join(EXAMPLES, "spectra", "NGC3522_SDSS_DR8.txt")


def without_timing(text):
    return [l for l in text.split("\n") if TIMING not in l]


def example_copy(tmp_path):
    folder = tmp_path / "example"
    shutil.copytree(EXAMPLES, folder, ignore=shutil.ignore_patterns("out", "*.pdf"))
    (folder / "out").mkdir()
    return folder


def run_grid(program, folder, grid):
    with open(folder / grid) as stdin:
        proc = subprocess.run([program], stdin=stdin, cwd=folder, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    assert proc.returncode == 0, proc.stdout[-2000:]


@pytest.fixture
def example(tmp_path, monkeypatch):
    """The example laid out in a scratch folder, which becomes the working
    folder, so that the names a fit is given are the grid's."""
    folder = example_copy(tmp_path)
    monkeypatch.chdir(folder)
    spec = np.loadtxt(SPECTRUM)
    return {"folder": folder, "l": spec[:, 0], "f": spec[:, 1], "err": spec[:, 2], "flag": spec[:, 3],
            "base": korvendal.Base.read("base/miles10.base", "base/"), "config": korvendal.Config.read("config")}


def fit_example(example, **kw):
    e = example
    return korvendal.fit(e["l"], e["f"], e["err"], e["flag"], base=e["base"], config=kw.pop("config", e["config"]),
                         masks="masks.txt", name="NGC3522_SDSS_DR8.txt", **kw)


@pytest.mark.parametrize("grid, out, settings, config", [
    ("grid.in", "out/NGC3522_SDSS_DR8.out", {}, None),
    ("grid_fxk.in", "out/NGC3522_SDSS_DR8_fxk.out", {"mode": "FXK", "vd": 100.0}, None),
    ("grid.in", "out/NGC3522_SDSS_DR8.out", {}, "config_miles10_fast"),
])
def test_fit_gives_the_programs_result(example, grid, out, settings, config):
    program = program_path()
    if program is None:
        pytest.skip("the korvendal program is not built")
    if config is not None:
        shutil.copyfile(example["folder"] / config, example["folder"] / "config")
        settings = dict(settings, config=korvendal.Config.read("config"))
    run_grid(program, example["folder"], grid)
    result = fit_example(example, **settings)
    with open(example["folder"] / out) as f:
        written = f.read()
    # The whole text, timing line aside, and the values read from it.
    assert without_timing(result.text) == without_timing(written)
    expected = korvendal_io.read_result(example["folder"] / out)
    timing = {"idt_all", "wdt_TotTime", "wdt_UsrTime", "wdt_SysTime"}
    assert {k: v for k, v in result.header.items() if k not in timing} == \
           {k: v for k, v in expected.header.items() if k not in timing}
    for column in expected.population:
        np.testing.assert_array_equal(result.population[column], expected.population[column])
    assert result.vd.unit.to_string() == "km / s" and result.vd.value == expected.header["vd_min"]
    # The catalogue's errors and quality flags of the same result file.
    from korvendal import catalogue as cat
    row = cat.galaxy_row(str(example["folder"] / out), int(expected.header["N_base"]))
    assert result.vd_error.value == row["vd_err"] and result.errors["AV"] == row["AV_err"]
    assert result.quality == row["quality"]
    assert [n for n, on in result.flags.items() if on] == \
           [name for bit, name, _ in cat.QUALITY_BITS if row["quality"] & bit]
    # The certificate, as the program writes it beside the result.
    assert result.certificate is not None and expected.certificate is not None
    # Its text too, but for the name of the result it certifies (a fit in
    # memory has no result folder).
    with open(example["folder"] / (out + ".cert")) as f:
        written = f.read().split("\n")
    kept = result.certificate_text.split("\n")
    assert kept[0] == "# Certificate of the fit in NGC3522_SDSS_DR8.out" and kept[1:] == written[1:]
    for key in ("chi2_fit", "chi2_min", "delta_chi2_x", "delta_chi2_joint"):
        assert getattr(result.certificate, key) == getattr(expected.certificate, key), key
    # Nothing written by the fit itself: only the program's result and its
    # certificate are there.
    assert sorted(os.listdir(example["folder"] / "out")) == [os.path.basename(out), os.path.basename(out) + ".cert"]


def test_a_fit_prints_nothing_unless_verbose(example, capfd):
    fit_example(example)
    assert capfd.readouterr() == ("", "")
    cfg = example["config"].copy()
    cfg.i_verbose_main = 1
    result = fit_example(example, config=cfg, verbose=True)
    out = capfd.readouterr().out
    assert "**> Welcome to KORVENDAL" in out and out == result.console


def test_fit_many_in_threads_equals_serial_fits(example):
    e = example
    cfg = e["config"].copy()
    cfg.N_chains = 5
    cfg.N_loops_FF = 3
    spectra = [{"wavelength": e["l"], "flux": e["f"], "error": e["err"], "flag": e["flag"], "seed": seed,
                "name": f"g{seed}.txt"} for seed in (7, 8, 9, 10)]
    kw = dict(base=e["base"], config=cfg, masks="masks.txt")
    serial = [korvendal.fit(s["wavelength"], s["flux"], s["error"], s["flag"], seed=s["seed"], name=s["name"], **kw)
              for s in spectra]
    threaded = korvendal.fit_many(spectra, workers=4, **kw)
    assert [without_timing(r.text) for r in threaded] == [without_timing(r.text) for r in serial]
    # The seeds give four different fits: a shared generator would not show as equal.
    assert len({r.header["chi2/Nl_eff"] for r in serial}) > 1


def test_base_and_masks_from_arrays_fit_like_the_files(example):
    e = example
    b = e["base"]
    base = korvendal.Base.from_arrays(b.wavelength, b.flux, b.age, b.Z, names=b.names, component=b.component,
                                      Mstars=b.Mstars, YAV_flag=b.YAV_flag, aFe=b.aFe, source=b.source)
    windows = np.loadtxt("masks.txt", skiprows=1, usecols=(0, 1, 2), ndmin=2)
    cfg = e["config"].copy()
    cfg.N_loops_FF = 2
    from_files = fit_example(example, config=cfg)
    from_arrays = korvendal.fit(e["l"], e["f"], e["err"], e["flag"], base=base, config=cfg, masks=windows,
                                name="NGC3522_SDSS_DR8.txt")
    assert [l for l in without_timing(from_arrays.text) if "[arq_masks]" not in l] == \
           [l for l in without_timing(from_files.text) if "[arq_masks]" not in l]


def test_config_settings_by_name():
    # Every member of the C++ configuration is a setting, in its order.
    import re
    with open(os.path.join(SOURCE_DIR, "src", "run", "config.h")) as f:
        text = f.read()
    body = text[text.index("struct Config {"):]
    body = body[:body.index("\n};")]
    members = re.findall(r"^\s*(?:float|int|std::string) (\w+)", body, re.M)
    assert korvendal.Config.names() == members
    cfg = korvendal.Config.recommended("miles42")
    assert cfg.source == "miles42" and korvendal.Config.recommended("miles42_fast").i_FastFit == 1
    cfg.N_loops_FF = 20
    cfg.R_ini_FF = 1.5
    cfg.clip_method_option = "NSIGMA"
    assert (cfg.N_loops_FF, cfg.R_ini_FF, cfg.clip_method_option) == (20, 1.5, "NSIGMA")
    cfg.EXOs_method_option = "SMALLER"  # cut to its 5 characters, as the reader keeps it
    assert cfg.EXOs_method_option == "SMALL"
    with pytest.raises(TypeError, match="N_loops_FF"):
        cfg.N_loops_FF = 2.5
    with pytest.raises(AttributeError, match="N_loop_FF"):
        cfg.N_loop_FF = 2
    cfg.check()


@pytest.mark.parametrize("change, setting", [
    ({"N_loops_FF": 0}, "N_loops_FF"),
    ({"N_chains": 1001}, "N_chains"),
    ({"clip_method_option": "CLIPIT"}, "clip_method_option"),
    ({"l_norm": 9000.0}, "l_norm"),
])
def test_a_bad_setting_raises_naming_it(example, change, setting):
    cfg = example["config"].copy()
    for name, value in change.items():
        setattr(cfg, name, value)
    with pytest.raises(korvendal.KorvendalInputError) as info:
        cfg.check()
    assert info.value.setting == setting
    with pytest.raises(korvendal.KorvendalInputError) as info:
        fit_example(example, config=cfg)
    assert info.value.setting == setting and setting in str(info.value)


def bad_inputs(e):
    l, f, err, flag = e["l"], e["f"], e["err"], e["flag"]
    nan = f.copy()
    nan[100] = np.nan
    return [
        ("flux with a NaN", dict(wavelength=l, flux=nan, error=err, flag=flag), "flux", "not finite"),
        ("lengths differ", dict(wavelength=l, flux=f[:-1], error=err, flag=flag), "flux", "values"),
        ("wavelengths decreasing", dict(wavelength=l[::-1], flux=f, error=err, flag=flag), "NGC3522", "increasing"),
        ("one pixel", dict(wavelength=l[:1], flux=f[:1], error=err[:1], flag=flag[:1]), "NGC3522", "fewer than 2"),
        ("flag without error", dict(wavelength=l, flux=f, flag=flag), "flag", "error array"),
    ]


def test_bad_inputs_raise_naming_the_array(example):
    for case, arrays, source, message in bad_inputs(example):
        with pytest.raises(korvendal.KorvendalInputError, match=message) as info:
            korvendal.fit(**arrays, base=example["base"], config=example["config"], masks="masks.txt",
                          name="NGC3522_SDSS_DR8.txt")
        assert source in str(info.value.source), case


def test_bad_files_and_settings_raise(example):
    with pytest.raises(korvendal.KorvendalInputError, match="no-such.base"):
        korvendal.Base.read("no-such.base", "base/")
    with pytest.raises(korvendal.KorvendalInputError, match="no-such-config"):
        korvendal.Config.read("no-such-config")
    with pytest.raises(korvendal.KorvendalInputError, match="no-such-masks"):
        korvendal.fit(example["l"], example["f"], base=example["base"], masks="no-such-masks")
    with pytest.raises(korvendal.KorvendalInputError) as info:
        fit_example(example, mode="XYZ")
    assert info.value.setting == "mode"
    with pytest.raises(TypeError, match="l_inii"):
        fit_example(example, l_inii=3900.0)


def test_an_abandoned_galaxy_raises_and_writes_nothing(example):
    e = example
    before = sorted(os.listdir(e["folder"]))
    with pytest.raises(korvendal.KorvendalAbandoned) as info:
        korvendal.fit(e["l"], -np.abs(e["f"]), e["err"], e["flag"], base=e["base"], config=e["config"],
                      masks="masks.txt", name="negative.txt")
    assert info.value.reason.startswith("## ATT: fobs_norm =")
    assert "## Run aborted:(" in info.value.reason
    assert sorted(os.listdir(e["folder"])) == before
    # fit_many gives the exception in the galaxy's place and fits the others.
    cfg = e["config"].copy()
    cfg.N_loops_FF = 2
    results = korvendal.fit_many([(e["l"], -np.abs(e["f"]), e["err"], e["flag"]), (e["l"], e["f"], e["err"], e["flag"])],
                                 base=e["base"], config=cfg, masks="masks.txt", workers=2)
    assert isinstance(results[0], korvendal.KorvendalAbandoned) and isinstance(results[1], korvendal.FitResult)


def test_state_size_is_stated():
    assert 50e6 < korvendal.state_bytes() < 400e6


def test_the_walk_through_runs_as_written(tmp_path):
    script = os.path.join(SOURCE_DIR, "docs", "examples", "fit_from_python.py")
    with open(os.path.join(SOURCE_DIR, "docs", "user-guide.md")) as f:
        guide = f.read()
    with open(script) as f:
        assert "```python\n" + f.read() + "```" in guide.split("## 10. ")[1]
    proc = subprocess.run([sys.executable, script, str(tmp_path / "work")], cwd=SOURCE_DIR, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=600)
    assert proc.returncode == 0, proc.stdout[-2000:] + proc.stderr[-2000:]
    assert "vd = " in proc.stdout and " +/- " in proc.stdout and "19 of 20 fitted" in proc.stdout
    assert (tmp_path / "work" / "NGC3522.png").stat().st_size > 0
    from astropy.table import Table
    table = Table.read(tmp_path / "work" / "plate.ecsv")
    assert len(table) == 20 and list(table["status"]).count("aborted") == 1
    assert abs(np.median(table["vd"][table["status"] == "done"]) - 99.0) < 5.0


def test_a_spectrum_object_with_units_fits_like_its_arrays(example):
    specutils = pytest.importorskip("specutils")
    import astropy.units as u
    from astropy.nddata import StdDevUncertainty
    e = example
    unit = u.Unit("1e-17 erg / (s cm2 Angstrom)")
    spectrum = specutils.Spectrum1D(spectral_axis=e["l"] * u.AA, flux=e["f"] * unit,
                                    uncertainty=StdDevUncertainty(e["err"]), mask=e["flag"] > 1)
    cfg = e["config"].copy()
    cfg.N_loops_FF = 2
    from_object = korvendal.fit(spectrum, base=e["base"], config=cfg, masks="masks.txt", name="NGC3522_SDSS_DR8.txt")
    from_arrays = korvendal.fit(e["l"], e["f"], e["err"], np.where(e["flag"] > 1, 2.0, 0.0), base=e["base"],
                                config=cfg, masks="masks.txt", name="NGC3522_SDSS_DR8.txt")
    assert without_timing(from_object.text) == without_timing(from_arrays.text)
    assert from_object.quantity("fobs_norm").unit == unit
    assert from_object.spectrum_table()["f_obs"].unit == unit


def test_fit_many_stops_at_the_first_error_when_asked(example):
    e = example
    cfg = e["config"].copy()
    cfg.N_loops_FF = 2
    bad = (e["l"], -np.abs(e["f"]), e["err"], e["flag"])
    good = (e["l"], e["f"], e["err"], e["flag"])
    with pytest.raises(korvendal.KorvendalAbandoned):
        korvendal.fit_many([bad] + [good] * 40, base=e["base"], config=cfg, masks="masks.txt", workers=2,
                           errors="raise")

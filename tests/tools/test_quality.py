"""Quality flags of the catalogue, each raised by a real spectrum it is made
for (the shared SDSS files: a star-forming galaxy, an AGN, a quasar, a
low-S/N galaxy) and by none of the clean fits of the example galaxy; and
the catalogue's own make-up: identifiers from korvendal-prep, a description
and a unit on every column, the bases table."""

import os
import shutil

import numpy as np
import pytest
from astropy.io import fits
from astropy.table import Table

from conftest import DATA, EXAMPLES, SHARED_DATA, grid_text, run_program, run_tool, stage, with_header_line

from korvendal import catalogue as cat

SDSS = os.path.join(SHARED_DATA, "sdss")
STAR_FORMING, AGN, QUASAR, LOW_SN = ("spec-1014-52707-0584", "spec-0665-52168-0284", "spec-0853-52374-0240",
                                     "spec-0266-51602-0638")
BIT = {name: bit for bit, name, _ in cat.QUALITY_BITS}

# Output name -> (spectrum, configuration, base, the flags it must raise).
# The clean rows (no flag) are the example galaxy fitted as a survey would,
# with the recommended configuration; the others use the tests' quick
# schedule; "stopped_short" a schedule of one loop of a step or two per
# parameter, whose fractions stop far from their minimum.
FIXTURES = {
    "star_forming": (STAR_FORMING, "config", "miles42.base", {"EDGE_MH_LOW", "CLIPPED_LINES"}),
    "agn": (AGN, "config", "miles42.base", {"CLIPPED_LINES"}),
    "agn_power_law": (AGN, "config_pl", "miles42.base", {"POWER_LAW"}),
    "quasar": (QUASAR, "config", "miles42.base", {"SDSS_WARNING", "CLIPPED_MANY", "EDGE_YOUNG"}),
    "low_sn": (LOW_SN, "config", "miles42.base", {"LOW_SN", "NOT_CONVERGED"}),
    "cut": ("cut", "config", "miles42.base", {"RANGE"}),
    "metal_poor_base": ("NGC3522_SDSS_DR8", "config", "poor.base", {"EDGE_MH_HIGH"}),
    "stopped_short": ("NGC3522_SDSS_DR8", "config_short", "miles42.base", {"DELTA_CHI2_X"}),
    "clean": ("NGC3522_SDSS_DR8", "config42", "miles42.base", set()),
    "clean_power_law": ("NGC3522_SDSS_DR8", "config42_pl", "miles42.base", set()),
}


def write_base(path, lines):
    with open(path, "w") as f:
        f.write(f"{len(lines)}  [N_base]\n" + "\n".join(lines) + "\n")


@pytest.fixture(scope="module")
def catalogue(program, tmp_path_factory):
    if not all(os.path.isfile(os.path.join(SDSS, n + ".fits")) for n in (STAR_FORMING, AGN, QUASAR, LOW_SN)) or \
            not os.path.isfile(os.path.join(SHARED_DATA, "bases", "miles156.base")):
        pytest.skip("the shared SDSS spectra and MILES bases are not there")
    folder = stage(str(tmp_path_factory.mktemp("quality")))
    with open(os.path.join(folder, "config")) as f:
        lines = f.read().split("\n")
    lines[40] = "1                [i_FitPowerLaw]"
    with open(os.path.join(folder, "config_pl"), "w") as f:
        f.write("\n".join(lines))
    for number, text in ((48, "2  [N_chains]"), (73, "1  [N_loops_FF]"), (75, "1.0  [fN_sim_FF]"),
                         (76, "2.0  [fNmax_steps_FF]"), (98, "0  [N_loops_EX0s]")):
        lines[number - 1] = text
    lines[40] = "0                [i_FitPowerLaw]"
    with open(os.path.join(folder, "config_short"), "w") as f:
        f.write("\n".join(lines))
    with open(os.path.join(EXAMPLES, "config_miles42")) as f:
        lines = f.read().split("\n")
    lines[36], lines[37] = "0  [i_verbose_main]", "0  [i_verbose]"
    for name, law in (("config42", "0"), ("config42_pl", "1")):
        lines[40] = f"{law}                [i_FitPowerLaw]"
        with open(os.path.join(folder, name), "w") as f:
            f.write("\n".join(lines))
    shutil.copy(os.path.join(SHARED_DATA, "bases", "miles42.base"), folder)
    # A base of the three lowest metallicities at the 42-element base's ages:
    # an old, near-solar galaxy piles its light at its highest [M/H].
    with open(os.path.join(SHARED_DATA, "bases", "miles42.base")) as f:
        ages = {l.split()[1] for l in f.read().split("\n")[1:] if l.strip()}
    with open(os.path.join(SHARED_DATA, "bases", "miles156.base")) as f:
        poor = [l for l in f.read().split("\n")[1:] if l.strip() and l.split()[1] in ages and
                l.split()[2] in ("0.00037", "0.00093", "0.00370")]
    write_base(os.path.join(folder, "poor.base"), poor)
    os.mkdir(os.path.join(folder, "sdss"))
    files = [os.path.join(SDSS, n + ".fits") for n in (STAR_FORMING, AGN, QUASAR, LOW_SN)]
    proc = run_tool("korvendal-prep", *files, os.path.join(DATA, "NGC3522_SDSS_DR8.fits"), "-d", "sdss", cwd=folder)
    assert proc.returncode == 0, proc.stderr
    # The example galaxy cut short at 6500 A: the fit range is not covered.
    with open(os.path.join(folder, "sdss", "NGC3522_SDSS_DR8.txt")) as f:
        kept = [l for l in f if float(l.split()[0]) < 6500.0]
    with open(os.path.join(folder, "sdss", "cut.txt"), "w") as f:
        f.writelines(kept)
    rows = [f"{spec}.txt  {config}  {base}  masks.txt  CCM  0.0  150.0  {out}.out\n"
            for out, (spec, config, base, _) in FIXTURES.items()]
    grid = with_header_line(with_header_line(grid_text(rows, l_range=(3800.0, 7000.0)), 3, "sdss/"),
                            2, os.path.join(SHARED_DATA, "miles") + "/")
    run_program(program, folder, grid)
    proc = run_tool("korvendal-collect", "grid.in", "-o", "cat.fits", cwd=folder)
    assert proc.returncode == 0, proc.stderr
    return os.path.join(folder, "cat.fits")


def test_each_flag_is_raised_by_its_fixture_and_not_by_the_clean_fits(catalogue):
    t = Table.read(catalogue, hdu="CATALOGUE")
    got = {os.path.basename(o)[:-4]: int(q) for o, q in zip(t["output"], t["quality"])}
    for name, (_, _, _, expected) in FIXTURES.items():
        raised = {n for n, bit in BIT.items() if got[name] & bit}
        assert expected <= raised, (name, raised, expected)
        if not expected:
            assert raised == set(), (name, raised)
    # Every flag the catalogue knows is raised by some fixture (NOT_CONVERGED
    # also by the seeds' test of test_collect).
    assert set().union(*(f[3] for f in FIXTURES.values())) == set(BIT)
    header = fits.getheader(catalogue, "CATALOGUE")
    assert [header[f"QFLAG{bit.bit_length() - 1}"] for bit, _, _ in cat.QUALITY_BITS] == list(BIT)


def test_catalogue_columns_identifiers_and_bases(catalogue):
    t = Table.read(catalogue, hdu="CATALOGUE")
    header = fits.getheader(catalogue, "CATALOGUE")
    for k, name in enumerate(t.colnames, 1):
        # A description on every column; a unit, or "dimensionless" or "text" said.
        assert t[name].description and header[f"TCOMM{k}"] == t[name].description, name
        assert t[name].unit is not None or "(dimensionless" in t[name].description or \
            "(text)" in t[name].description, name
    assert header["PROGRAM"] and header["GRIDDIG"] and header["CONFDIG"] and header["IDUM"] == 7
    sf = t[[os.path.basename(o) == "star_forming.out" for o in t["output"]]][0]
    assert (sf["plate"], sf["mjd"], sf["fiberid"], sf["specobjid"]) == (1014, 52707, 584, "1141823079652026368")
    assert sf["ra"] == pytest.approx(174.69675) and sf["class"] == "GALAXY" and sf["subclass"] == "STARFORMING"
    assert sf["vd_corr_source"] == "lsf" and sf["seed"] == -7
    # Every done row has its errors (statistical ones of a few km/s here).
    for col in ("v0_err", "vd_err", "vd_corr_err", "AV_err", "log_age_light_err", "mh_mass_err"):
        assert np.all(np.isfinite(t[col])) and np.all(t[col] > 0.0), col
    assert 0.5 < sf["vd_err"] < 20.0 and 0.5 < sf["v0_err"] < 20.0
    bases = Table.read(catalogue, hdu="BASES")
    by_row = {os.path.basename(o)[:-4]: b for o, b in zip(t["output"], t["base_id"])}
    assert len(set(by_row.values())) == 3  # miles42, miles42 with the power law, the metal-poor base
    pl = bases[bases["base_id"] == by_row["agn_power_law"]]
    assert len(pl) == 43 and pl["component"][-1] == "PowerLaw" and list(pl["j"]) == list(range(1, 44))
    plain = bases[bases["base_id"] == by_row["clean"]]
    assert plain["file"][0] == "Mun1.30Zm0.40T01.0000.txt" and plain["mh"][0] == pytest.approx(-0.4, abs=0.01)
    # The power law's light is kept in the x array, at its place in the base.
    row = t[[os.path.basename(o) == "agn_power_law.out" for o in t["output"]]][0]
    x = np.ma.filled(row["x"], np.nan)
    assert x[42] / np.nansum(x) == pytest.approx(row["light_power_law"], rel=1e-3) and x[42] > 0.15
    clean = t[[os.path.basename(o) == "clean.out" for o in t["output"]]][0]
    assert np.isnan(np.ma.filled(clean["x"], np.nan)[42])

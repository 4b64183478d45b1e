"""korvendal-plot: PNG pictures of a result file and of a PDF step file."""

import os

from conftest import run_tool

PNG_MAGIC = b"\x89PNG\r\n\x1a\n"


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == PNG_MAGIC
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def test_result_and_pdf_pictures(fitted, tmp_path):
    for key in ("result", "pdf"):
        out = str(tmp_path / f"{key}.png")
        proc = run_tool("korvendal-plot", fitted[key], "-o", out)
        assert proc.returncode == 0, proc.stderr
        width, height = png_size(out)
        assert width > 800 and height > 500 and os.path.getsize(out) > 30000


def test_default_name_beside_the_file_and_bad_files(fitted, placeholder, abandoned, tmp_path):
    bad = tmp_path / "bad.out"
    bad.write_text(placeholder["text"])
    result = tmp_path / "r.out"
    result.write_text(open(fitted["result"]).read())
    aborted = abandoned["no_error"]
    proc = run_tool("korvendal-plot", str(bad), str(result), aborted)
    assert proc.returncode == 2
    said = proc.stderr.strip().split("\n")
    assert said == [f"korvendal-plot: {bad}, line 1: only the placeholder of a fit that has not finished "
                    "(or was stopped)",
                    f"{result} -> {result}.png",
                    f"korvendal-plot: {aborted}: abort file: ATT: Nl_eff = 0: no pixel with positive weight "
                    "in the fit range"], proc.stderr
    assert proc.stdout == ""
    png_size(str(result) + ".png")
    assert not os.path.exists(str(bad) + ".png") and not os.path.exists(aborted + ".png")


def test_survey_fit_pictures(survey_fits, tmp_path):
    """The title line, all data in the flux range, no-data apart from flagged, a map for a large base."""
    import numpy as np
    from korvendal import io as kio
    from korvendal import plot
    r = kio.read_result(survey_fits["beyond"])
    row = kio.find_prep_row(r)
    title = plot._title(r, row, kio.mean_populations(r))
    assert "z = 0.00402" in title and "corrected for +32.4 km/s instrumental" in title  # at 4400 A and "mean log age/yr: light 9." in title
    assert "warning flags (Clip-Bug/RC-Crash/Burn-In) " in title and "[M/H] = log Z/Z" in title

    s = r.spectrum
    cls = plot._pixel_classes(s["wei"])
    assert cls["nodata"].sum() == 88 and not (cls["nodata"] & cls["flagged"]).any()
    lo, hi = plot._flux_range(s["f_obs"], s["f_syn"], cls)
    data = ~cls["nodata"]
    assert lo <= s["f_obs"][data].min() and hi >= s["f_obs"][data].max()
    # A wild flagged pixel does not squash the spectrum: the range stops short of it.
    f = s["f_obs"].copy()
    f[np.flatnonzero(cls["flagged"])[0]] = 50.0
    assert plot._flux_range(f, s["f_syn"], cls)[1] < 5.0

    for key in ("beyond", "miles156"):
        if survey_fits[key] is None:
            continue
        out = str(tmp_path / f"{key}.png")
        proc = run_tool("korvendal-plot", survey_fits[key], "-o", out)
        assert proc.returncode == 0, proc.stderr
        png_size(out)
    if survey_fits["miles156"] is not None:
        r156 = kio.read_result(survey_fits["miles156"])
        assert int(plot._elements(r156)[0].sum()) == 156 > plot.MAP_ABOVE

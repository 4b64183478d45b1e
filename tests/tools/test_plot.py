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

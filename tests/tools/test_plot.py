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


def test_default_name_beside_the_file_and_bad_files(fitted, tmp_path):
    bad = tmp_path / "bad.out"
    bad.write_text("This file will be overwritten in a few minutes...\n")
    result = tmp_path / "r.out"
    result.write_text(open(fitted["result"]).read())
    proc = run_tool("korvendal-plot", str(bad), str(result))
    assert proc.returncode == 2
    assert str(bad) in proc.stderr and len(proc.stderr.strip().split("\n")) == 1
    assert "Traceback" not in proc.stderr
    png_size(str(result) + ".png")
    assert not os.path.exists(str(bad) + ".png")

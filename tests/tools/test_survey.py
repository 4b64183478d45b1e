"""A small plate end to end with bench/survey (the full plate is a
benchmark): mock SDSS files, prep, batch, collect, catalogue and summary
plot; the unusable spectrum aborted with its reason, every other result the
serial run's."""

import json
import os
import subprocess

from conftest import PYTHON, SOURCE_DIR, TOOLS, TOOLS_BIN, config_text, tool_env


def test_small_plate_end_to_end(program, tmp_path):
    config = tmp_path / "quick.config"
    config.write_text(config_text())
    env = tool_env()
    if not TOOLS_BIN:
        env["PATH"] = TOOLS + os.pathsep + env["PATH"]
    cmd = [PYTHON, os.path.join(SOURCE_DIR, "bench", "survey"), str(tmp_path / "work"), "--n", "20",
           "--config", str(config), "--program", program, "--per-job", "3", "--serial-check"]
    if TOOLS_BIN:
        cmd += ["--bin", TOOLS_BIN]
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env, timeout=900)
    assert proc.returncode == 0, proc.stdout[-3000:] + proc.stderr[-3000:]
    with open(tmp_path / "work" / "report.json") as f:
        report = json.load(f)
    assert report["rows"] == 20
    assert report["status"] == {"done": 19, "aborted": 1, "failed": 0, "missing": 0}
    assert report["unusable"].startswith("aborted: ATT: fobs_norm =")
    # Each fitted galaxy's result file and its certificate, the same bytes.
    assert report["serial_check"] == {"identical": 38, "differ": []}
    assert (tmp_path / "work" / "summary.png").stat().st_size > 0
    # The mock spectra are the example galaxy's: its dispersion comes back.
    vd = report["recovered"]["vd"]
    assert abs(vd["median - input"]) < 3 * vd["std"] + 1.0

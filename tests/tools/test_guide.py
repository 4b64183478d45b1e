"""The user guide's walk-throughs (sections 7 and 8), run command by command
from the guide's own code blocks, as a reader would type them.

The blocks run in one shell, in order, with a fresh home folder. The
repository's top folder is a scratch folder that links the repository's
parts, and build/korvendal there is the program under test: the guide's
build command is the one line left out (the test suite has built the
program). Section 8 submits to Slurm, so it runs only where a cluster is
up (SLURM_CONF set, as .ci/slurm-up leaves it); section 7 runs everywhere.
"""

import os
import re
import shutil
import subprocess

import pytest

from conftest import PYTHON, SOURCE_DIR, TOOLS_BIN

GUIDE = os.path.join(SOURCE_DIR, "docs", "user-guide.md")
FENCE = re.compile(r"^( *)```(\w*)\s*$")


def section(text, number):
    start = re.search(rf"^## {number}\. .*$", text, re.M)
    end = re.search(rf"^## {number + 1}\. .*$", text, re.M)
    return text[start.end():end.start() if end else len(text)]


def code_blocks(text):
    """(language, code) of every fenced block, in order, unindented."""
    blocks = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        indent, language = len(m.group(1)), m.group(2)
        body = []
        i += 1
        while not FENCE.match(lines[i]):
            body.append(lines[i][indent:])
            i += 1
        blocks.append((language, "\n".join(body)))
        i += 1
    return blocks


def is_build_command(line):
    """The build and the install of the tools: the suite has done both (the
    installed commands are on the PATH)."""
    return line.startswith("cmake ") or line.startswith(("python3 -m venv", "/usr/bin/python3 -m venv")) or " pip install " in f" {line}"


def script(blocks):
    """One shell script running the blocks in order; each block ends with a
    marker, so a failure shows the block it came from."""
    parts = ["set -e"]
    for n, (language, code) in enumerate(blocks):
        if language == "python":
            parts.append(f"{PYTHON} - <<'GUIDE_PYTHON'\n{code}\nGUIDE_PYTHON")
        else:
            parts.append("\n".join(l for l in code.split("\n") if not is_build_command(l)))
        parts.append(f"echo '@@ block {n} done'")
    return "\n".join(parts) + "\n"


@pytest.fixture
def top(program, tmp_path):
    """A repository top folder: the repository's parts linked, the program
    under test as build/korvendal."""
    top = tmp_path / "repo"
    top.mkdir()
    for name in ("examples", "tools", "python", "tests", "docs"):
        os.symlink(os.path.join(SOURCE_DIR, name), top / name)
    (top / "build").mkdir()
    os.symlink(program, top / "build" / "korvendal")
    return top


def run_blocks(top, home, blocks):
    env = dict(os.environ, HOME=str(home))
    # The batch tool finds the program beside itself or on the PATH.
    env["PATH"] = os.path.dirname(os.path.realpath(top / "build" / "korvendal")) + os.pathsep + env["PATH"]
    if TOOLS_BIN:
        env["PATH"] = TOOLS_BIN + os.pathsep + env["PATH"]
    else:
        # Not installed: the repository's scripts and modules stand in.
        env["PATH"] = os.path.join(SOURCE_DIR, "tools") + os.pathsep + env["PATH"]
        env["PYTHONPATH"] = os.path.join(SOURCE_DIR, "python")
    proc = subprocess.run(["bash", "-c", script(blocks)], cwd=top, env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=900)
    done = re.findall(r"^@@ block (\d+) done$", proc.stdout, re.M)
    failed = len(done)
    assert proc.returncode == 0, (f"block {failed} failed:\n{blocks[failed][1] if failed < len(blocks) else ''}"
                                  f"\n--- output ---\n{proc.stdout[-4000:]}")
    return proc.stdout


def guide_sections():
    with open(GUIDE) as f:
        guide = f.read()
    seven = code_blocks(section(guide, 7))
    eight = code_blocks(section(guide, 8))
    assert [l for _, c in seven for l in c.split("\n") if l.startswith("cmake ")], "no build command in section 7"
    return seven, eight


def check_section_seven(out, fits):
    assert "3847 pixels, z = 0.00401801, air, 32 flagged" in out
    assert (fits / "out" / "NGC3522_SDSS_DR8.out.png").exists()


def test_walk_through_to_a_plot(top, tmp_path):
    seven, _ = guide_sections()
    home = tmp_path / "home"
    home.mkdir()
    check_section_seven(run_blocks(top, home, seven), home / "fits")


# Section 8 goes on from where section 7 leaves the reader, so it runs after
# section 7 again; without a cluster it is reported as skipped.
def test_walk_through_to_a_survey_on_slurm(top, tmp_path):
    if not (os.environ.get("SLURM_CONF") and shutil.which("sbatch")):
        pytest.skip("no Slurm cluster (SLURM_CONF unset or sbatch missing): section 8 not run")
    seven, eight = guide_sections()
    home = tmp_path / "home"
    home.mkdir()
    out = run_blocks(top, home, seven + eight)
    fits = home / "fits"
    check_section_seven(out, fits)
    assert "3 of 3 galaxies done, 0 failed, 0 not run" in out
    for n in (1, 2, 3):
        assert (fits / "out" / f"galaxy{n}.out.png").exists()
    assert "3 rows in catalogue.fits: 3 done, 0 aborted, 0 failed, 0 missing" in out

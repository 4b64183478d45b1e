"""What a grid row's galaxy has come to, decided one way for korvendal-batch
(which galaxies to fit, --status) and korvendal-collect (the catalogue's
status column).

A galaxy is "done" only when the file at its output name passes the
reader's own check (a whole result file, or a whole PDF step file), holds
the fit of the spectrum its row names, with the seed the grid gives the row,
and, where the batch tool recorded the digest of its inputs, of the inputs
the row names now. Otherwise it is:

* "running": a job of korvendal-batch holds its lock, or its output name
  holds the placeholder of a fit whose process still runs (or runs on
  another host);
* "aborted": its abort file stands there;
* "failed": a result file that cannot be read (cut, empty, not a result),
  the placeholder of a stopped fit, a run that ended with another exit
  status, or input files missing;
* "foreign": a whole result of another spectrum (the row was pointed at
  another spectrum, or another galaxy's result was copied there);
* "reseeded": a whole result fitted with another seed than the grid's;
* "changed": a whole result whose recorded inputs differ from today's;
* "missing": nothing written yet.

Uses the standard library; the result readers (numpy) are imported when a
result is checked.
"""

import fcntl
import hashlib
import os
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

from . import files as korvendal_files
from .files import cut, decode, encode
from .grid import PATH_LENGTH, Galaxy, GridError, GridReader

DONE, TODO, FAILED, ABORTED, RUNNING = "done", "missing", "failed", "aborted", "running"
FOREIGN, RESEEDED, CHANGED = "foreign", "reseeded", "changed"
STATUSES = (DONE, ABORTED, FAILED, TODO, RUNNING, FOREIGN, RESEEDED, CHANGED)

STATUS_PREFIX = "korvendal-batch: exit status "
INPUTS_PREFIX = "inputs "
STDIN_STATE = "standard-input"
# The program writes the first 40 bytes of the spectrum's name in a result.
RESULT_NAME_BYTES = 40


def default_state_dir(workdir: str, grid_path: Optional[str]) -> str:
    """korvendal-batch's state folder of a grid (None: standard input)."""
    name = STDIN_STATE if grid_path is None else os.path.basename(os.path.abspath(grid_path))
    return os.path.join(workdir, ".korvendal-batch", name)


class GalaxyLocks:
    """Byte k of STATE/locks is locked (a POSIX record lock) while galaxy k
    is being fitted. The kernel lets a lock go when its process ends, however
    it ends, so a killed job leaves nothing to clear; the program a job runs
    is killed with the job, so a galaxy is never fitted while its lock is
    free."""

    def __init__(self, state, create=True):
        path = os.path.join(state, "locks")
        try:
            self.fd = os.open(path, os.O_RDWR | (os.O_CREAT if create else 0) | os.O_NOFOLLOW, 0o644)
        except OSError:
            self.fd = None

    def take(self, k):
        if self.fd is None:
            return True
        try:
            fcntl.lockf(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, k)
            return True
        except OSError:
            return False

    def release(self, k):
        if self.fd is not None:
            fcntl.lockf(self.fd, fcntl.LOCK_UN, 1, k)

    def held(self, k):
        """True when a job (another process) is fitting galaxy k."""
        if self.fd is None:
            return False
        if self.take(k):
            self.release(k)
            return False
        return True


# ---------------------------------------------------------------------------
# Digests of a galaxy's inputs: its one-galaxy grid and the contents of the
# files it names (the base spectra through its base file). A file missing
# counts as such, so that its appearing later is a change too.

class Digests:
    """File digests computed once per run of a tool: most galaxies share
    their configuration, base and masks."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.files: Dict[str, str] = {}
        self.bases: Dict[Tuple[str, str], List[str]] = {}

    def file(self, path):
        full = os.path.join(self.workdir, path)
        if full not in self.files:
            h = hashlib.sha256()
            try:
                with open(full, "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        h.update(block)
                self.files[full] = h.hexdigest()
            except OSError:
                self.files[full] = "missing"
        return self.files[full]

    def base_spectra(self, gal):
        """The base spectrum files a base file names (none when it cannot be
        read: the program then stops on it anyway)."""
        base = gal.files["base file"]
        key = (base, gal.dir_base)
        if key not in self.bases:
            names = []
            try:
                g = GridReader(base, korvendal_files.read_start(os.path.join(self.workdir, base), 1 << 24),
                               "the base file")
                values, _, _ = g.record(1, "N_base")
                for _ in range(int(values[0])):
                    row, _, _ = g.record(7, "a base row")
                    names.append(cut(gal.dir_base + (row[0] or ""), PATH_LENGTH).rstrip())
            except (OSError, GridError, ValueError, TypeError, IndexError):
                names = []
            self.bases[key] = names
        return self.bases[key]

    def galaxy(self, gal):
        """(digest of the galaxy's inputs, lines naming each part)."""
        parts = [("one-galaxy grid", "", hashlib.sha256(encode(gal.grid_text)).hexdigest())]
        for what, path in gal.files.items():
            parts.append((what, path, self.file(path)))
        for path in self.base_spectra(gal):
            parts.append(("base spectrum", path, self.file(path)))
        total = hashlib.sha256(encode("".join(f"{w}\0{p}\0{d}\n" for w, p, d in parts))).hexdigest()
        return total, [f"{d}  {w}  {p}".rstrip() for w, p, d in parts]

    def missing_inputs(self, gal) -> List[Tuple[str, str]]:
        """(what, path) of each input file of the galaxy that is not there."""
        files = list(gal.files.items()) + [("base spectrum", p) for p in self.base_spectra(gal)]
        return [(what, path) for what, path in files if self.file(path) == "missing"]


def stored_digest(workdir, gal):
    try:
        with open(os.path.join(workdir, gal.inputs), "rb") as f:
            first = decode(f.readline()).strip()
    except OSError:
        return None
    return first[len(INPUTS_PREFIX):] if first.startswith(INPUTS_PREFIX) else None


def log_status(workdir, gal):
    """The exit status the galaxy's log records, None without a log, ''
    when the log ends without one (a job stopped before the end)."""
    try:
        tail = korvendal_files.read_end(os.path.join(workdir, gal.log), 200)
    except FileNotFoundError:
        return None
    except OSError:
        return ""
    last = tail.rstrip("\n").split("\n")[-1]
    return last[len(STATUS_PREFIX):].strip() if last.startswith(STATUS_PREFIX) else ""


def _kind(workdir, path):
    try:
        return korvendal_files.output_kind(os.path.join(workdir, path))
    except OSError as exc:
        return "unreadable", exc.strerror


def _result_name(path: str) -> Optional[bytes]:
    """The spectrum's name as a result or step file records it (bytes)."""
    try:
        with open(path, "rb") as f:
            head = f.read(8192)
    except OSError:
        return None
    for line in head.split(b"\n"):
        if line.rstrip().endswith(b"[arq_obs]"):
            return line[:RESULT_NAME_BYTES].strip()
        if line.startswith(b"# arq_obs "):
            return line[len(b"# arq_obs "):].strip()[:RESULT_NAME_BYTES].rstrip()
    return None


@dataclass
class Status:
    """A galaxy's status, the words that say why, the file they are about,
    and for a whole result file the result read (and the seed it was fitted
    with, None for a PDF step file)."""
    status: str
    reason: str = ""
    where: str = ""
    result: Any = None
    fit_seed: Optional[int] = None


def galaxy_status(workdir: str, gal: Galaxy, fit_mode: str = "FIT", digests: Optional[Digests] = None,
                  locks: Optional[GalaxyLocks] = None) -> Status:
    """What galaxy `gal` (a grid row, see korvendal.grid) has come to; see
    the module's description."""
    if locks is not None and locks.held(gal.k):
        return Status(RUNNING, "being fitted by a job of korvendal-batch")
    out = gal.output
    kind, detail = _kind(workdir, out)
    if kind == "placeholder":
        owner = detail
        if owner is not None and korvendal_files.owner_state(owner) != "gone":
            return Status(RUNNING, owner.describe(), out)
    if kind == "abort":
        return Status(ABORTED, detail or "", out)
    if gal.abort_file != out:
        akind, reason = _kind(workdir, gal.abort_file)
        if akind == "abort":
            try:
                newer = kind == "missing" or (os.path.getmtime(os.path.join(workdir, gal.abort_file))
                                              >= os.path.getmtime(os.path.join(workdir, out)))
            except OSError:
                newer = True
            if newer:
                return Status(ABORTED, reason or "", gal.abort_file)
    logged = log_status(workdir, gal)
    if kind == "placeholder":
        return Status(FAILED, "stopped before the end (only the placeholder of its fit is left)", out)
    if kind == "unreadable":
        return Status(FAILED, f"cannot read {out}: {detail}", out)
    if kind == "missing":
        if logged not in (None, "", "0"):
            return Status(FAILED, f"exit status {logged}", out)
        if logged == "0":
            return Status(FAILED, "exit status 0 but no output file (see the log)", out)
        if digests is not None:
            missing = digests.missing_inputs(gal)
            if missing:
                return Status(FAILED, "input files missing: " + ", ".join(f"{p} ({w})" for w, p in missing), out)
        return Status(TODO, "", out)
    if logged not in (None, "", "0"):
        return Status(FAILED, f"exit status {logged}", out)
    from . import io as kio
    full = os.path.join(workdir, out)
    try:
        result = kio.read_pdf(full) if fit_mode == "PDF" else kio.read_result(full)
    except (kio.KorvendalFileError, ValueError, KeyError, IndexError, TypeError) as exc:
        return Status(FAILED, f"its result file cannot be read: {exc}", out)
    expected = encode(cut(gal.arq_obs, PATH_LENGTH))[:RESULT_NAME_BYTES].rstrip()
    name = _result_name(full)
    if name is not None and name != expected:
        return Status(FOREIGN, f"{out} is the fit of spectrum {decode(name)}, the row names {decode(expected)}",
                      out, result)
    fit_seed = None
    if fit_mode != "PDF":
        fit_seed = result.header.get("idum_orig")
        if fit_seed is not None and gal.seed is not None and fit_seed != gal.seed:
            return Status(RESEEDED, f"fitted with seed {fit_seed}; the grid gives row {gal.k} seed {gal.seed}",
                          out, result, fit_seed)
    if digests is not None and gal.grid_text:
        stored = stored_digest(workdir, gal)
        if stored is not None and stored != digests.galaxy(gal)[0]:
            return Status(CHANGED, "inputs changed since its result was written", out, result, fit_seed)
    return Status(DONE, "", out, result, fit_seed)

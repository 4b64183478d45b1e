"""The body of every job (--run-chunk): its galaxies fitted by the program,
each run of consecutive ones in one program run, with the logs, digests
and extra seeds beside each output file."""

import ctypes
import json
import os
import signal
import subprocess
import sys
import time

from .. import files as korvendal_files
from ..files import append_file, write_file
from ..grid import PATH_LENGTH, Galaxy, grid_of
from ..state import INPUTS_PREFIX, STATUS_PREFIX, Digests, GalaxyLocks
from .records import LOCAL_JOB
from .seeds import SPREAD_TABLE, run_seed, seed_output, seed_row, write_spread
from .status import DONE, HELD, NOT_THIS_ROWS, galaxy_status

def _kind(workdir, path):
    try:
        return korvendal_files.output_kind(os.path.join(workdir, path))
    except OSError as exc:
        return "unreadable", exc.strerror


def _has_result(workdir, gal):
    """True when the galaxy's run wrote its result or its abort file."""
    if _kind(workdir, gal.output)[0] in ("output", "abort"):
        return True
    return gal.abort_file != gal.output and _kind(workdir, gal.abort_file)[0] == "abort"


def _prepare_galaxy(workdir, gal, force, digests, note):
    """Clears what stands at the galaxy's output name, writes the digest of
    its inputs and the start of its log."""
    out = os.path.join(workdir, gal.output)
    os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
    notes = []
    # What stands at the output name and holds no result would make the
    # program skip the galaxy for good when skipping is on: the placeholder
    # of a fit that was stopped, an abort file of an earlier try. A
    # placeholder of a fit still running (here or on another host) stays.
    # An earlier output goes too (the galaxy is run because it is not done,
    # or with --force), so that a result found after the run is this run's.
    kind, detail = _kind(workdir, gal.output)
    if kind == "placeholder" and (detail is None or korvendal_files.owner_state(detail) == "gone"):
        os.remove(out)
    elif kind == "abort" or kind == "output":
        os.remove(out)
        notes.append(f"korvendal-batch: removed the {'abort file' if kind == 'abort' else 'earlier output file'} "
                     f"{gal.output} before this run\n")
    if gal.abort_file != gal.output and _kind(workdir, gal.abort_file)[0] == "abort":
        os.remove(os.path.join(workdir, gal.abort_file))
    if os.path.exists(out + SPREAD_TABLE):
        os.remove(out + SPREAD_TABLE)
    digest, parts = digests.galaxy(gal)
    write_file(os.path.join(workdir, gal.inputs), INPUTS_PREFIX + digest + "\n" + "".join(p + "\n" for p in parts))
    write_file(os.path.join(workdir, gal.log),
               f"korvendal-batch: galaxy {gal.k} ({gal.arq_obs}), seed {gal.seed}, "
               f"started {time.strftime('%Y-%m-%d %H:%M:%S')} on {os.uname().nodename}\n" + note + "".join(notes))


def _finish_galaxy(workdir, gal, rc, console=None):
    text = ""
    if console is not None:
        text += "korvendal-batch: the program's run stopped at this galaxy; the end of its console output:\n"
        try:
            tail = korvendal_files.read_end(console, 8192)
        except OSError:
            tail = ""
        text += tail if tail.endswith("\n") or not tail else tail + "\n"
    append_file(os.path.join(workdir, gal.log), f"{text}{STATUS_PREFIX}{rc}\n")
    print(f"korvendal-batch: galaxy {gal.k} ({gal.arq_obs}) {'ended' if rc == 0 else 'FAILED'}, "
          f"exit status {rc}, log {gal.log}", file=sys.stderr, flush=True)


def _die_with_parent():
    """In the program's process: killed when the job that started it dies
    (so that its galaxies' locks are never free while it runs)."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass
    if os.getppid() == 1:
        os._exit(128 + signal.SIGKILL)


def _consecutive(galaxies):
    """Runs of galaxies with consecutive numbers, in order."""
    runs = []
    for gal in galaxies:
        if runs and runs[-1][-1].k + 1 == gal.k:
            runs[-1].append(gal)
        else:
            runs.append([gal])
    return runs


def _run_program(manifest, grid, console, workdir, stop):
    """Runs the program on `grid`, its console output to `console`; its exit
    status (128 + N when killed by signal N)."""
    with korvendal_files.open_new(console) as out, open(grid, "rb") as stdin:
        try:
            child = subprocess.Popen([manifest["program"]], stdin=stdin, stdout=out,
                                     stderr=subprocess.STDOUT, cwd=workdir, preexec_fn=_die_with_parent)
            stop["child"] = child
            if stop["signal"] is not None:
                child.send_signal(stop["signal"])
            rc = child.wait()
            stop["child"] = None
        except OSError as exc:
            out.write(f"korvendal-batch: cannot run {manifest['program']}: {exc.strerror}\n")
            rc = 127
    return 128 - rc if rc < 0 else rc


def _run_extra_seeds(manifest, run_dir, workdir, gal, stop):
    """Fits a galaxy whose own fit has ended with its extra seeds, each alone,
    and writes its spread table; nothing for an abandoned galaxy."""
    seeds = gal.extra_seeds
    if not seeds or _kind(workdir, gal.output)[0] != "output":
        return
    outcomes = [(gal.seed, gal.output, "")]
    for s, seed in enumerate(seeds, start=2):
        path = seed_output(gal, s)
        why = ""
        if stop["signal"] is not None:
            why = "stopped"
        elif len(korvendal_files.encode("./" + path)) > PATH_LENGTH:
            why = f"its output name {path} is longer than {PATH_LENGTH} characters"
        else:
            full = os.path.join(workdir, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            if os.path.exists(full):
                os.remove(full)
            name = os.path.join(run_dir, f"galaxy-{gal.k}.seed-{s}")
            write_file(name + ".in", grid_of(manifest["header"], [gal], seed, dir_out="./", rows=[seed_row(gal, s)]))
            rc = _run_program(manifest, name + ".in", name + ".log", workdir, stop)
            if _kind(workdir, path)[0] != "output":
                why = f"exit status {rc}, no result (console output {name}.log)"
        outcomes.append((seed, None if why else path, why))
    write_spread(workdir, gal, outcomes)


def run_chunk(run_dir: str, n: int, force: bool = False) -> int:
    """Runs chunk n of a run folder (the body of every job): its galaxies
    that no other job holds and that are not done meanwhile, each run of
    consecutive ones in one program run seeded as the serial run seeds its
    first galaxy. When the program stops at a galaxy, the galaxies after it
    run in a new program run: each galaxy's status is its own."""
    if os.environ.get(LOCAL_JOB) == "1":
        _die_with_parent()  # a local job ends with the GNU parallel that started it
    state = os.path.dirname(os.path.dirname(os.path.abspath(run_dir)))
    with open(os.path.join(state, "manifest.json")) as f:
        manifest = json.load(f)
    with open(os.path.join(run_dir, f"chunk-{n:06d}.json")) as f:
        galaxies = [Galaxy.from_json(record) for record in json.load(f)]
    workdir = manifest["workdir"]
    locks = GalaxyLocks(state)
    digests = Digests(workdir)
    mine = []
    for gal in galaxies:
        if not locks.take(gal.k):
            print(f"korvendal-batch: galaxy {gal.k} ({gal.arq_obs}) is being fitted by another job; "
                  "left to it", file=sys.stderr, flush=True)
            continue
        if not force and galaxy_status(workdir, gal, digests, fit_mode=manifest["fit_mode"])[0] in \
                (DONE, HELD) + NOT_THIS_ROWS:
            locks.release(gal.k)
            continue
        mine.append(gal)

    stop = {"signal": None, "child": None}

    def on_signal(signum, frame):
        stop["signal"] = signum
        child = stop["child"]
        if child is not None and child.poll() is None:
            child.send_signal(signum)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    failed = False
    for pending in _consecutive(mine):
        while pending and stop["signal"] is None:
            first, last = pending[0].k, pending[-1].k
            name = f"chunk-{n:06d}.{first}-{last}"
            console = os.path.join(run_dir, name + ".log")
            note = (f"korvendal-batch: fitted in a run of galaxies {first} to {last}; its console output is "
                    f"in {console}\n")
            for gal in pending:
                _prepare_galaxy(workdir, gal, force, digests, note)
            grid = os.path.join(run_dir, name + ".in")
            write_file(grid, grid_of(manifest["header"], pending, run_seed(manifest["idum"], first)))
            rc = _run_program(manifest, grid, console, workdir, stop)
            reached = 0
            while reached < len(pending) and _has_result(workdir, pending[reached]):
                _run_extra_seeds(manifest, run_dir, workdir, pending[reached], stop)
                _finish_galaxy(workdir, pending[reached], 0)
                reached += 1
            if reached < len(pending):
                _finish_galaxy(workdir, pending[reached], rc, console)
                failed = True
                reached += 1
            elif rc != 0:
                with korvendal_files.open_new(console, append=True) as out:
                    out.write(korvendal_files.encode(
                        f"korvendal-batch: every galaxy of this run has its result; exit status {rc}\n"))
            pending = pending[reached:]
    if stop["signal"] is not None:
        return 128 + stop["signal"]
    return 1 if failed else 0

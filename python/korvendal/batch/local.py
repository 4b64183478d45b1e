"""The jobs of a batch on local cores, run by GNU parallel."""

import math
import os
import shutil
import signal
import subprocess
import sys

from ..files import write_file
from .job import _die_with_parent
from .records import LOCAL_JOB, BatchError, chunks_of, write_chunks

# The folder holding the package korvendal (python/ in a checkout).
PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def tool_command():
    """How a job runs this tool: this Python, the module, with job_env()."""
    return [sys.executable, "-m", "korvendal.batch"]


def job_env(extra=None):
    """The environment of a job: this one, with the folder of this package
    first on PYTHONPATH (so a job runs the same package, installed or not)."""
    env = dict(os.environ, **(extra or {}))
    env["PYTHONPATH"] = os.pathsep.join([PACKAGE_PARENT] + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    return env


def default_per_job_local(n: int, cores: int) -> int:
    """Galaxies per job on local cores: about four jobs per core, so that
    the cores end together, and at most 20 galaxies per program run."""
    return max(1, min(20, math.ceil(n / (4 * cores))))


def run_local(args, state, jobs):
    parallel = shutil.which("parallel")
    if parallel is None:
        raise BatchError("GNU parallel is not installed (Debian package 'parallel')")
    per_job = args.per_job or default_per_job_local(len(jobs), args.jobs)
    chunks = chunks_of(jobs, per_job)
    run_dir = write_chunks(state, chunks)
    if not args.quiet:
        print(f"korvendal-batch: {len(jobs)} galaxies in {len(chunks)} jobs of up to {per_job}, "
              f"{args.jobs} at once", file=sys.stderr, flush=True)
    # No name reaches a shell: parallel quotes every word of the command
    # (-q) before its shell sees it, and the run folder's own files are
    # named relative to it (parallel runs in it).
    cmd = [parallel, "-q", "-j", str(args.jobs), "--joblog", "joblog",
           # A stop passes SIGTERM on to the jobs once, and gives their
           # programs time to remove their placeholders and temporaries.
           "--termseq", "TERM,60000,KILL,25"]
    # Progress: a bar on a terminal, else one line per finished galaxy.
    if not args.quiet and sys.stderr.isatty():
        cmd.append("--bar")
    # The chunk numbers come from a file: a survey's list would not fit on a
    # command line.
    write_file(os.path.join(run_dir, "todo"), "".join(f"{n}\n" for n in range(1, len(chunks) + 1)))
    cmd += tool_command() + ["--run-chunk", os.path.abspath(run_dir), "{}"]
    if args.force:
        cmd.append("--force")
    cmd += ["::::", "todo"]
    # The jobs write their progress to standard error, which parallel passes on.
    # When this tool is killed outright, parallel goes with it, and each job
    # with parallel (see run_chunk): nothing is left running to hold a galaxy.
    # SIGTERM and SIGINT are passed on to parallel, which passes SIGTERM on to
    # the jobs, and each job to its program; the tool then exits 128 + N.
    child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL if args.quiet else None, preexec_fn=_die_with_parent,
                             cwd=run_dir, env=job_env({LOCAL_JOB: "1"}))
    stopped = []

    def on_signal(signum, frame):
        if not stopped:
            stopped.append(signum)
            child.send_signal(signal.SIGTERM)

    previous = {s: signal.signal(s, on_signal) for s in (signal.SIGTERM, signal.SIGINT)}
    try:
        while True:
            try:
                child.wait()
                break
            except InterruptedError:  # pragma: no cover - retried by Python itself
                continue
    finally:
        for s, handler in previous.items():
            signal.signal(s, handler)
    return stopped[0] if stopped else None

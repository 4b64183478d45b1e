"""The records of a batch: its manifest, one folder per run of the tool with
the chunks (the galaxies of each job), and what the other modules share."""

import json
import os
import time

from ..files import write_file

EXIT_FAILED = 1
EXIT_BAD_INPUT = 2
# Set in the environment of the jobs run on local cores.
LOCAL_JOB = "KORVENDAL_BATCH_LOCAL_JOB"
STDIN_NAME = "standard input"


class BatchError(Exception):
    pass



# ---------------------------------------------------------------------------
# State of a batch: a manifest (the grid's header and seed, the working
# folder, the program), one folder per run of the tool holding its chunks
# (the galaxies of each job), the grids of the program runs and their
# console output, and the lock file.

def prepare_state(args, header, fit_mode, idum):
    state = os.path.abspath(args.state_dir)
    os.makedirs(os.path.join(state, "runs"), exist_ok=True)
    manifest = {
        "workdir": os.path.abspath(args.workdir),
        "program": os.path.abspath(args.program),
        "fit_mode": fit_mode,
        "idum": idum,
        "header": header,
    }
    write_file(os.path.join(state, "manifest.json"), json.dumps(manifest, indent=1))
    return state


def write_chunks(state, chunks):
    """A new run folder with one file per chunk (chunk-NNNNNN.json, from 1)."""
    run_dir = os.path.join(state, "runs", time.strftime("%Y%m%d-%H%M%S") + f"-{os.getpid()}")
    os.makedirs(run_dir)
    for n, chunk in enumerate(chunks, start=1):
        write_file(os.path.join(run_dir, f"chunk-{n:06d}.json"), json.dumps([gal.to_json() for gal in chunk]))
    return run_dir


def chunks_of(jobs, per_job):
    return [jobs[i:i + per_job] for i in range(0, len(jobs), per_job)]

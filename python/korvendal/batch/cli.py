"""korvendal-batch's command line: read the grid, find what is to run,
run it on local cores or Slurm, report."""

import argparse
import os
import shutil
import sys
from typing import List, Optional

from .. import files as korvendal_files
from ..grid import INT_MAX, GridError, one_galaxy_grid, read_grid
from ..state import Digests, GalaxyLocks
from .job import run_chunk
from .local import PACKAGE_PARENT, run_local
from .records import EXIT_BAD_INPUT, EXIT_FAILED, STDIN_NAME, BatchError, prepare_state
from .seeds import extra_seed
from .slurm import run_slurm
from .status import CHANGED, DONE, FAILED, FOREIGN, HELD, NOT_THIS_ROWS, RESEEDED, TODO, classify, report

EXIT_STATUSES = """exit status:
  0  every galaxy is done
  1  some galaxies failed (abandoned ones too), did not run, are held by another job or run, or have
     inputs changed since their result was written (listed on standard error with their logs)
  2  the grid cannot be read, a needed program is missing, or no galaxy to run has its input files
  128+N  stopped by signal N (SIGTERM, SIGINT), passed on to the running programs
"""


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog="korvendal-batch",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog=EXIT_STATUSES,
        description="Run a korvendal grid as jobs of consecutive galaxies, on local cores (GNU parallel) or as "
        "Slurm job arrays. Each galaxy gets the seed it has in the serial run, so its result file is the "
        "serial run's. A new run of the same grid only runs the galaxies not done yet.")
    p.add_argument("grid", nargs="?", default="-", help="the grid file ('-' or none: standard input)")
    p.add_argument("-j", "--jobs", type=int, default=None,
                   help="local: jobs run at once (default: number of cores); "
                   "Slurm: most array tasks running at once (default: no limit)")
    p.add_argument("--per-job", type=int, default=None, metavar="K",
                   help="galaxies per job (default: locally about four jobs per core, at most 20 galaxies; "
                   "on Slurm the fewest that fit the survey in one job array)")
    p.add_argument("--slurm", action="store_true", help="submit Slurm job arrays instead of running locally")
    p.add_argument("--slurm-opts", default="", help="extra sbatch options, e.g. \"--partition=short --time=1:00:00\"")
    p.add_argument("--no-wait", action="store_true", help="Slurm: submit and return without waiting")
    p.add_argument("--status", action="store_true", help="only report what is done, failed or not run")
    p.add_argument("--force", action="store_true",
                   help="run every galaxy of the grid, done or not (an earlier output file is removed before "
                   "its galaxy runs)")
    p.add_argument("--seeds", type=int, default=1, metavar="N",
                   help="fit each galaxy with N seeds (the first the serial run's, whose result is the galaxy's "
                   "own); the others write OUTPUT.seeds/S.out and the spread over the seeds goes to OUTPUT.spread")
    p.add_argument("--program", default=None,
                   help="the korvendal program (default: build/korvendal beside this tool, else korvendal on PATH)")
    p.add_argument("--workdir", default=".", help="folder the grid's paths are relative to (default: .)")
    p.add_argument("--state-dir", default=None, help="folder for the job records")
    p.add_argument("--poll", type=float, default=10.0, help=argparse.SUPPRESS)
    p.add_argument("-q", "--quiet", action="store_true", help="no progress output")
    p.add_argument("--run-chunk", nargs=2, metavar=("RUN", "N"), help=argparse.SUPPRESS)
    # "--slurm-opts --time=10" would read as two options: join them.
    argv = list(argv)
    for i in range(len(argv) - 1):
        if argv[i] == "--slurm-opts":
            argv[i:i + 2] = [f"--slurm-opts={argv[i + 1]}"]
            break
    args = p.parse_args(argv)
    if args.jobs is not None and args.jobs < 1:
        p.error("-j needs a positive number")
    if args.per_job is not None and args.per_job < 1:
        p.error("--per-job needs a positive number")
    if args.seeds < 1:
        p.error("--seeds needs a positive number")
    return args


def default_program():
    """build/korvendal of the checkout this package is in, else korvendal on the PATH."""
    built = os.path.join(PACKAGE_PARENT, "..", "build", "korvendal")
    if os.access(built, os.X_OK):
        return os.path.normpath(built)
    return shutil.which("korvendal") or "korvendal"


def _warn(message):
    print(f"korvendal-batch: warning: {message}", file=sys.stderr, flush=True)


def _without_missing_inputs(jobs, digests, workdir):
    """The galaxies of `jobs` whose input files are all there; each of the
    others is listed on standard error with the files it misses. When none
    is left, a BatchError (nothing is run or submitted)."""
    kept, blocked = [], []
    for gal in jobs:
        missing = digests.missing_inputs(gal)
        (blocked if missing else kept).append((gal, missing))
    for gal, missing in blocked:
        print(f"korvendal-batch: galaxy {gal.k} ({gal.arq_obs}) is not run: input files missing in {workdir}: "
              + ", ".join(f"{p} ({w})" for w, p in missing), file=sys.stderr)
    if blocked and not kept:
        raise BatchError(f"none of the {len(blocked)} galaxies to run has all its input files in {workdir}; the "
                         "grid's paths are read from the working folder: run the tool where they hold, or give "
                         "--workdir")
    return [g for g, _ in kept]


def read_survey(args):
    """The grid's header, galaxies (each with its one-galaxy grid and extra
    seeds), fit mode and seed, and the name the state folder takes."""
    if args.grid == "-":
        # As the program itself reads it: the grid on standard input.
        grid_path, state_name = STDIN_NAME, "standard-input"
        header, galaxies, fit_mode, idum = read_grid(grid_path, korvendal_files.decode(sys.stdin.buffer.read()),
                                                     warn=_warn)
    else:
        grid_path, state_name = args.grid, os.path.basename(os.path.abspath(args.grid))
        header, galaxies, fit_mode, idum = read_grid(grid_path, warn=_warn)
    if args.seeds > 1 and fit_mode == "PDF":
        raise BatchError("--seeds needs fit_mode FIT or FXK (a PDF step file has no single best fit)")
    if args.seeds * len(galaxies) > INT_MAX:
        raise BatchError(f"--seeds {args.seeds} for {len(galaxies)} galaxies runs out of distinct seeds")
    for gal in galaxies:
        gal.grid_text = one_galaxy_grid(header, gal)
        if args.seeds > 1:
            gal.extra_seeds = [extra_seed(idum, gal.k, len(galaxies), s) for s in range(2, args.seeds + 1)]
    return grid_path, state_name, header, galaxies, fit_mode, idum


def find_program(args):
    if args.program is None:
        args.program = default_program()
    prog = args.program if os.sep in args.program else shutil.which(args.program)
    if not prog or not os.access(prog, os.X_OK):
        raise BatchError(f"{args.program}: the korvendal program is not found (give --program)")
    args.program = prog


def plan(args, workdir, galaxies, digests, locks, fit_mode):
    """The galaxies to run, and those left alone by group; says so."""
    if args.force:
        jobs, left = list(galaxies), {}
    else:
        groups = classify(workdir, galaxies, digests, locks, fit_mode)
        jobs = sorted([g for g, _ in groups[TODO] + groups[FAILED]], key=lambda g: g.k)
        left = {group: groups[group] for group in (HELD,) + NOT_THIS_ROWS}
    n_jobs = len(jobs)
    jobs = _without_missing_inputs(jobs, digests, workdir)
    if not args.quiet:
        line = (f"korvendal-batch: {len(galaxies)} galaxies in {args.grid_path}, "
                f"{len(galaxies) - n_jobs - sum(len(v) for v in left.values())} done already, {len(jobs)} to run")
        if n_jobs > len(jobs):
            line += f", {n_jobs - len(jobs)} missing input files"
        if left.get(HELD):
            line += f", {len(left[HELD])} held by another job or run"
        if left.get(CHANGED):
            line += f", {len(left[CHANGED])} with changed inputs left alone (--force runs them)"
        if left.get(FOREIGN) or left.get(RESEEDED):
            line += (f", {len(left[FOREIGN]) + len(left[RESEEDED])} with another spectrum's or seed's result "
                     "left alone (--force runs them)")
        print(line, file=sys.stderr, flush=True)
    return jobs


def run_survey(args, header, galaxies, fit_mode, idum):
    """Runs what is to run; the exit status."""
    find_program(args)
    workdir = os.path.abspath(args.workdir)
    digests = Digests(workdir)
    state = prepare_state(args, header, fit_mode, idum)
    locks = GalaxyLocks(state)
    jobs = plan(args, workdir, galaxies, digests, locks, fit_mode)
    stopped = None
    if jobs and args.slurm:
        if not run_slurm(args, state, jobs):
            return 0
    elif jobs:
        if args.jobs is None:
            args.jobs = os.cpu_count() or 1
        stopped = run_local(args, state, jobs)
    groups = report(workdir, galaxies, Digests(workdir), quiet=args.quiet, locks=locks, fit_mode=fit_mode)
    if stopped is not None:
        print(f"korvendal-batch: stopped by signal {stopped}; a new run goes on where this one stopped",
              file=sys.stderr)
        return 128 + stopped
    for gal, _ in groups[TODO]:
        print(f"korvendal-batch: FAILED galaxy {gal.k} ({gal.arq_obs}): the job did not run", file=sys.stderr)
    return 0 if len(groups[DONE]) == len(galaxies) else EXIT_FAILED


def show_status(args, galaxies, fit_mode):
    workdir = os.path.abspath(args.workdir)
    locks = GalaxyLocks(os.path.abspath(args.state_dir), create=False)
    groups = report(workdir, galaxies, Digests(workdir), locks=locks, fit_mode=fit_mode)
    for gal, _ in groups[TODO]:
        print(f"korvendal-batch: not run yet: galaxy {gal.k} ({gal.arq_obs})")
    return 0 if len(groups[DONE]) == len(galaxies) else EXIT_FAILED


def main(argv: Optional[List[str]] = None) -> int:
    args = parse_args(sys.argv[1:] if argv is None else argv)
    # Names are bytes: written out as they were read, whatever they hold.
    sys.stdout.reconfigure(errors="surrogateescape")
    sys.stderr.reconfigure(errors="surrogateescape")
    if args.run_chunk:
        return run_chunk(args.run_chunk[0], int(args.run_chunk[1]), args.force)
    try:
        if not os.path.isdir(args.workdir):
            raise BatchError(f"{args.workdir}: no such folder")
        args.grid_path, state_name, header, galaxies, fit_mode, idum = read_survey(args)
        if args.state_dir is None:
            args.state_dir = os.path.join(args.workdir, ".korvendal-batch", state_name)
        if args.status:
            return show_status(args, galaxies, fit_mode)
        return run_survey(args, header, galaxies, fit_mode, idum)
    except (BatchError, GridError) as exc:
        print(f"korvendal-batch: {exc}", file=sys.stderr)
        return EXIT_BAD_INPUT

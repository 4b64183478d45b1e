"""The jobs of a batch as Slurm job arrays (sbatch --array)."""

import math
import os
import shlex
import shutil
import subprocess
import sys
import time

from ..files import append_file, write_file
from .local import PACKAGE_PARENT, tool_command
from .records import BatchError, chunks_of, write_chunks

DEFAULT_MAX_ARRAY_SIZE = 1001


def slurm_max_array_size() -> int:
    """The cluster's MaxArraySize (`scontrol show config`); Slurm's default
    when it cannot be read. Array task numbers run up to one less."""
    scontrol = shutil.which("scontrol")
    if scontrol is not None:
        proc = subprocess.run([scontrol, "show", "config"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True)
        for line in proc.stdout.split("\n"):
            name, _, value = line.partition("=")
            if name.strip() == "MaxArraySize":
                try:
                    return max(2, int(value.strip()))
                except ValueError:
                    break
    return DEFAULT_MAX_ARRAY_SIZE


def run_slurm(args, state, jobs):
    sbatch = shutil.which("sbatch")
    if sbatch is None:
        raise BatchError("sbatch is not found: Slurm is not installed here")
    tasks_per_array = slurm_max_array_size() - 1
    # By default the fewest galaxies per job that fit the survey in one array.
    per_job = args.per_job or max(1, math.ceil(len(jobs) / tasks_per_array))
    chunks = chunks_of(jobs, per_job)
    run_dir = write_chunks(state, chunks)
    job_ids = []
    for first in range(1, len(chunks) + 1, tasks_per_array):
        last = min(len(chunks), first + tasks_per_array - 1)
        script = os.path.join(run_dir, f"array-{len(job_ids) + 1}.sh")
        # Every name in the script is quoted for the shell, and the task's
        # output file is opened by the script, not named to sbatch (which
        # would read % and \\ in a folder's name as its own patterns).
        write_file(script, "#!/bin/sh\n"
                   f"# Jobs {first} to {last} of a korvendal batch, one per array task.\n"
                   f"exec >{shlex.quote(run_dir)}/\"slurm-${{SLURM_ARRAY_JOB_ID}}_${{SLURM_ARRAY_TASK_ID}}.txt\" 2>&1\n"
                   f"PYTHONPATH={shlex.quote(PACKAGE_PARENT)}${{PYTHONPATH:+:$PYTHONPATH}}; export PYTHONPATH\n"
                   f"exec {' '.join(shlex.quote(c) for c in tool_command())} --run-chunk {shlex.quote(run_dir)} "
                   f"$((SLURM_ARRAY_TASK_ID + {first - 1}))" + (" --force" if args.force else "") + "\n")
        os.chmod(script, 0o755)
        array = f"1-{last - first + 1}" if last > first else "1"
        if args.jobs:
            array += f"%{args.jobs}"
        cmd = [sbatch, "--parsable", f"--array={array}", "--job-name=korvendal", "--output=/dev/null",
               f"--chdir={os.path.abspath(args.workdir)}"]
        # With a limit on the tasks running at once, each array waits for the
        # one before it, so that the limit holds for the whole survey.
        if args.jobs and job_ids:
            cmd.append(f"--dependency=afterany:{job_ids[-1]}")
        cmd += shlex.split(args.slurm_opts or "")
        cmd.append(script)
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if proc.returncode != 0:
            raise BatchError(f"sbatch failed: {proc.stderr.strip() or proc.stdout.strip()}")
        job_id = proc.stdout.strip().split(";")[0]
        job_ids.append(job_id)
        append_file(os.path.join(state, "slurm-jobs"), f"{job_id} {array} {run_dir} jobs {first}-{last}\n")
        n_gal = sum(len(c) for c in chunks[first - 1:last])
        print(f"korvendal-batch: submitted Slurm job array {job_id} ({n_gal} galaxies in {last - first + 1} jobs "
              f"of up to {per_job}, --array={array})", flush=True)
    if args.no_wait:
        again = "korvendal-batch --status < GRID" if args.grid == "-" else \
            f"korvendal-batch {shlex.quote(args.grid)} --status"
        print(f"korvendal-batch: not waiting; when it has ended, run: {again}", file=sys.stderr)
        return False
    squeue = shutil.which("squeue")
    if squeue is None:
        raise BatchError("squeue is not found: cannot wait for the job arrays")
    total = len(chunks)
    last_msg = None
    waiting = list(job_ids)
    while True:
        states = []
        for job_id in list(waiting):
            q = subprocess.run([squeue, "-h", "-r", "-j", job_id, "-o", "%T"], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
            if q.returncode != 0 and "Invalid job id" not in q.stderr:
                raise BatchError(f"squeue failed: {q.stderr.strip()}")
            if not q.stdout.split():
                waiting.remove(job_id)
            states += q.stdout.split()
        left = len(states)
        if not args.quiet:
            msg = (f"korvendal-batch: {total - left} of {total} array tasks ended, "
                   f"{states.count('RUNNING')} running, {states.count('PENDING')} pending")
            if msg != last_msg:
                print(msg, file=sys.stderr, flush=True)
                last_msg = msg
        if left == 0:
            break
        time.sleep(args.poll)
    return True

"""korvendal-batch: run a grid as jobs of consecutive galaxies, on local cores or on Slurm.

The galaxies still to do are cut into chunks of K (--per-job); each job fits
its chunk's galaxies, every run of consecutive ones in one run of the
program (which reads the base once for them all). A run starting at galaxy s
of the grid gets the seed that makes its j-th galaxy the serial run's galaxy
s+j-1 (see run_seed and galaxy_seed), so every result file is the same, byte
for byte apart from the timing line, as the serial run's.

  korvendal-batch GRID -j N            run the jobs on N local cores (GNU parallel)
  korvendal-batch GRID --slurm [...]   submit them as Slurm job arrays (sbatch --array)
  korvendal-batch GRID --status        report which galaxies are done, failed or to do

  korvendal-batch GRID -j N --seeds S  each galaxy also with S - 1 more seeds (see extra_seed):
                                       OUTPUT.spread holds their spread

GRID '-' or no GRID reads the grid from standard input.

The jobs run in the current folder (or --workdir), where the grid's relative
paths hold, as `korvendal < GRID` would. Each galaxy has a log beside its
output file (OUTPUT.log) naming the console output of its program run and
ending with its own exit status, and a digest of its inputs (its one-galaxy
grid and the contents of the files it names: spectrum, configuration, base
file and base spectra, masks, extinction-law file) in OUTPUT.inputs, written
when its run starts. A galaxy is done when the file at its output name passes
the reader's own check (a whole result or step file), is the fit of the
spectrum its row names with the seed the grid gives the row and of the
inputs its digest recorded, and its log records no failure: korvendal.state
decides it, for this tool and korvendal-collect alike. A cut, empty or
unreadable result is fitted again; a whole result of another spectrum, seed
or inputs is reported and left alone (--force fits it anew); a galaxy
abandoned with an abort file (whatever the reason) has failed. Before
anything is run or submitted, each row's input files are looked for: a row
missing one is not run (and when no row has them all, nothing is), and rows
after the N_fits-th are named in a warning. No name of a file or folder
reaches a shell: GNU parallel is given every word quoted, and the Slurm
script quotes each name. When the program stops at a galaxy, the galaxies after
it in the chunk run on in a new program run: each galaxy's status is its own.

A new run of the same grid runs only the galaxies that are not done, so a
survey stopped part way (a job array cancelled, the tool killed) goes on where
it stopped; a done galaxy whose inputs changed since is reported and run again
only with --force, which runs every galaxy it is given. A job holds a lock on
each galaxy it fits (byte k of STATE/locks), so a galaxy is never fitted by
two jobs at once, even by two runs of the tool; a galaxy whose output name
holds the placeholder of a fit running elsewhere is reported as held, not
done. The job records are kept in a state folder (default
.korvendal-batch/NAME-OF-GRID in the working folder): one folder per run of
the tool under runs/, with each job's galaxies, the grids of its program runs
and their console output.

On Slurm the tool reads the cluster's MaxArraySize (`scontrol show config`);
the default K is the smallest that fits the survey in one job array, and a
survey of more jobs than an array may hold goes in several arrays (each after
the one before when -j limits the tasks running at once).

Progress goes to standard error; standard output carries the report of the
galaxies (and, with --slurm, the job arrays' numbers).

Exit status: 0 when every galaxy is done; 1 when some failed, are held,
changed or were not run (they are listed on standard error, with their
logs); 2 when the grid cannot be read, a needed program is missing or no
galaxy to run has its input files; 128 + N when stopped by signal N
(SIGTERM, SIGINT: passed on to the programs, which remove their own
placeholders).
"""

from .cli import main  # noqa: E402

__all__ = ["main"]

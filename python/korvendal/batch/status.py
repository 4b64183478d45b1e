"""What each galaxy of a batch has come to (korvendal.state's one definition,
in the groups this tool reports), and the report."""

import sys
from typing import Optional, Tuple

from .. import state as kstate
from ..grid import Galaxy
from ..state import Digests, GalaxyLocks
from .seeds import spread_seeds

# ---------------------------------------------------------------------------
# What a galaxy has come to: korvendal.state's one definition, in the
# groups this tool reports. An abandoned galaxy has failed; a whole result
# that is not this row's fit (another spectrum, another seed, other inputs)
# is left alone unless --force.

DONE, TODO, FAILED, HELD, CHANGED = "done", "not run", "failed", "held", "changed"
FOREIGN, RESEEDED = "foreign", "reseeded"
_GROUPS = {kstate.DONE: DONE, kstate.TODO: TODO, kstate.FAILED: FAILED, kstate.ABORTED: FAILED, kstate.RUNNING: HELD,
           kstate.CHANGED: CHANGED, kstate.FOREIGN: FOREIGN, kstate.RESEEDED: RESEEDED}
NOT_THIS_ROWS = (CHANGED, FOREIGN, RESEEDED)


def galaxy_status(workdir: str, gal: Galaxy, digests: Optional[Digests] = None,
                  locks: Optional[GalaxyLocks] = None, fit_mode: str = "FIT") -> Tuple[str, str]:
    """(DONE, TODO, FAILED, HELD, CHANGED, FOREIGN or RESEEDED, the words that say why)."""
    st = kstate.galaxy_status(workdir, gal, fit_mode, digests, locks)
    group = _GROUPS[st.status]
    why = st.reason
    if st.status == kstate.ABORTED:
        why = f"abandoned: {st.reason} (abort file {st.where})"
    elif st.status == kstate.FAILED and why.startswith("its result file"):
        why = f"{why}; it is fitted again"
    if group == DONE and gal.extra_seeds and spread_seeds(workdir, gal) != 1 + len(gal.extra_seeds):
        return TODO, ""
    return group, why


# ---------------------------------------------------------------------------

def classify(workdir, galaxies, digests, locks=None, fit_mode="FIT"):
    groups = {DONE: [], TODO: [], FAILED: [], HELD: [], CHANGED: [], FOREIGN: [], RESEEDED: []}
    for gal in galaxies:
        st, why = galaxy_status(workdir, gal, digests, locks, fit_mode)
        groups[st].append((gal, why))
    return groups


def report(workdir, galaxies, digests, quiet=False, locks=None, fit_mode="FIT"):
    """Writes the report; returns the groups of galaxies by status."""
    groups = classify(workdir, galaxies, digests, locks, fit_mode)
    if not quiet:
        line = (f"korvendal-batch: {len(groups[DONE])} of {len(galaxies)} galaxies done, "
                f"{len(groups[FAILED])} failed, {len(groups[TODO])} not run")
        if groups[HELD]:
            line += f", {len(groups[HELD])} held by another run"
        if groups[CHANGED]:
            line += f", {len(groups[CHANGED])} with inputs changed since their result was written"
        if groups[FOREIGN]:
            line += f", {len(groups[FOREIGN])} with the result of another spectrum"
        if groups[RESEEDED]:
            line += f", {len(groups[RESEEDED])} fitted with another seed"
        print(line, flush=True)
    for gal, why in groups[FAILED]:
        print(f"korvendal-batch: FAILED galaxy {gal.k} ({gal.arq_obs}): {why}; log {gal.log}",
              file=sys.stderr)
    for gal, why in groups[HELD]:
        print(f"korvendal-batch: galaxy {gal.k} ({gal.arq_obs}) not done: {gal.output} is {why}",
              file=sys.stderr)
    for gal, why in groups[CHANGED] + groups[FOREIGN] + groups[RESEEDED]:
        print(f"korvendal-batch: galaxy {gal.k} ({gal.arq_obs}): {why} ({gal.output}); "
              "run again with --force to fit it anew", file=sys.stderr)
    return groups

"""Reading a korvendal grid the way the program does, with the standard
library only: its header, and its rows one by one as galaxies (the files
each names, its output and abort-file names, the seed it has in the serial
run). Used by korvendal-batch and korvendal-collect."""

from dataclasses import asdict, dataclass, field
from typing import Dict, Iterator, List, Optional, Tuple

from .files import cut, decode, encode

PATH_LENGTH = 100
INT_MIN = -2**31
INT_MAX = 2**31 - 1
SEED_FOR_ZERO = -123456
# Laws the program knows; any other code is read from ExtinctionLaw.<code>.
BUILT_IN_LAWS = {"CCM", "CAL", "HZ1", "HZ2", "HZ3", "HZ4", "HZ5", "GD1", "GD2", "GD3"}


@dataclass
class Galaxy:
    """One row of a grid, as the program reads it."""
    k: int  # its row number, from 1
    arq_obs: str  # the row's values as written: the observed spectrum, the output name
    arq_out: str
    output: str  # the output file (dir_out and arq_out, as the program joins them)
    log: str  # korvendal-batch's log beside it
    inputs: str  # and its digest of the inputs
    abort_file: str  # the abort file (under the row's name as given)
    seed: int  # the seed the galaxy starts from in the serial run
    row: List[str]  # the row's lines
    values: List[str]  # its eight values
    files: Dict[str, str]  # the input files it names, by what they are
    dir_base: str  # the grid's folder of the base spectra
    grid_text: str = ""  # the grid that fits it alone (korvendal-batch, korvendal-collect)
    extra_seeds: List[int] = field(default_factory=list)  # korvendal-batch --seeds

    def to_json(self) -> dict:
        return asdict(self)

    @classmethod
    def from_json(cls, record: dict) -> "Galaxy":
        return cls(**record)


class GridError(Exception):
    """A grid (or base file) that cannot be read; the message names the file and line."""


# ---------------------------------------------------------------------------
# Reading the grid the way the program does: free-format records (values
# separated by blanks or commas, texts optionally quoted, a slash ends the
# record early) and whole-line reads for the four directories.

class GridReader:
    def __init__(self, path: str, text: Optional[str] = None, what: str = "the grid"):
        self.path = path
        if text is None:
            try:
                with open(path, "rb") as f:
                    text = decode(f.read())
            except OSError as exc:
                raise GridError(f"{path}: cannot read {what} ({exc.strerror})") from None
        self.lines = text.split("\n")
        if self.lines and self.lines[-1] == "":
            self.lines.pop()
        self.lines = [l[:-1] if l.endswith("\r") else l for l in self.lines]
        self.pos = 0

    def fail(self, what: str) -> None:
        raise GridError(f"{self.path}, line {self.pos}: {what}")

    def _next(self, what):
        if self.pos >= len(self.lines):
            self.pos += 1
            self.fail(f"the grid ends before {what}")
        self.pos += 1
        return self.lines[self.pos - 1]

    def whole_line(self, what: str) -> str:
        return self._next(what)

    def record(self, count: int, what: str) -> Tuple[List[Optional[str]], int, int]:
        """Tokens of one free-format record of `count` values (None for an
        empty value) and the first and last line numbers it used."""
        line = self._next(what)
        first = self.pos
        values = []
        i = 0
        comma_separates = False
        while len(values) < count:
            while i < len(line) and line[i] in " \t":
                i += 1
            if i == len(line):
                line = self._next(what)
                i = 0
                continue
            c = line[i]
            if c == "/":
                break
            if c == ",":
                i += 1
                if comma_separates:
                    comma_separates = False
                else:
                    values.append(None)
                continue
            if c in "'\"":
                quote = c
                i += 1
                text = ""
                while True:
                    if i == len(line):
                        self.fail(f"a text opened with {quote} is not closed on its line")
                    if line[i] == quote:
                        if i + 1 < len(line) and line[i + 1] == quote:
                            text += quote
                            i += 2
                            continue
                        i += 1
                        break
                    text += line[i]
                    i += 1
                values.append(text)
            else:
                j = i
                while j < len(line) and line[j] not in " \t,/":
                    j += 1
                values.append(line[i:j])
                i = j
            comma_separates = True
        return values, first, self.pos


def directory_prefix(text: str) -> str:
    """The text of a directory line before its first pair of blanks (within
    its first PATH_LENGTH bytes)."""
    padded = encode(text)[:PATH_LENGTH].ljust(PATH_LENGTH)
    at = padded.find(b"  ")
    return decode(padded[:at]) if at >= 0 else ""


def galaxy_seed(idum: int, k: int) -> int:
    """The seed galaxy k (from 1) starts from in a serial run of a grid
    seeded `idum`: -123456 for every galaxy when idum is 0; else -|idum| for
    the first, one lower for each next galaxy, and -2 after the most
    negative integer (which seeds the generator like -1)."""
    if idum == 0:
        return SEED_FOR_ZERO
    seed = idum if idum < 0 else -idum
    steps = k - 1
    while steps > seed - INT_MIN:
        steps -= seed - INT_MIN + 1
        seed = -2
    return seed - steps


def open_grid(path: str, text: Optional[str] = None) -> "Grid":
    """Reads a grid's header; its rows are read one by one by Grid.galaxies()."""
    g = GridReader(path, text)
    header = []  # (list of lines, record number)

    def free(number, what):
        values, a, b = g.record(1, what)
        header.append((g.lines[a - 1:b], number))
        return values[0] if values else None

    n_fits_text = free(1, "N_fits")
    dirs = []
    for number, name in ((2, "dir_base"), (3, "dir_obs"), (4, "dir_masks"), (5, "dir_out")):
        line = g.whole_line(name)
        header.append(([line], number))
        dirs.append(directory_prefix(line))
    idum_text = free(6, "idum")
    values = {}
    for number, name in enumerate(["llow_SN", "lupp_SN", "l_ini", "l_fin", "dl", "fscale_chi2", "fit_mode",
                                   "IsErrSpecAvailable", "IsFlagSpecAvailable"], start=7):
        values[name] = free(number, name)
    try:
        n_fits = int(n_fits_text)
    except (TypeError, ValueError):
        raise GridError(f"{path}: N_fits {n_fits_text!r} is not an integer") from None
    try:
        idum = int(idum_text)
    except (TypeError, ValueError):
        raise GridError(f"{path}: idum {idum_text!r} is not an integer") from None
    if not INT_MIN <= idum <= INT_MAX:
        raise GridError(f"{path}: idum {idum} is not a 32-bit integer")
    fit_mode = (values["fit_mode"] or "")[:3]
    if fit_mode not in ("FIT", "FXK", "PDF"):
        raise GridError(f"{path}: fit_mode {fit_mode!r} is none of FIT, FXK, PDF")

    return Grid(path, g, header, dirs, fit_mode, idum, n_fits)


class Grid:
    """A grid whose header is read: `header` ((lines, record number) of each
    header record), `fit_mode`, `idum`, `n_fits`, `dirs` (base, obs, masks,
    out prefixes)."""

    def __init__(self, path, reader, header, dirs, fit_mode, idum, n_fits):
        self.path, self.reader, self.header, self.dirs = path, reader, header, dirs
        self.fit_mode, self.idum, self.n_fits = fit_mode, idum, n_fits

    def galaxies(self) -> Iterator["Galaxy"]:
        """The rows, one Galaxy each, read as they are asked for."""
        g, path, dirs, fit_mode, idum, n_fits = (self.reader, self.path, self.dirs, self.fit_mode, self.idum,
                                                 self.n_fits)
        for k in range(1, n_fits + 1):
            if g.pos >= len(g.lines) or all(not l.strip() for l in g.lines[g.pos:]):
                raise GridError(f"{path}: N_fits is {n_fits} but the grid has only {k - 1} rows")
            vals, a, b = g.record(8, f"the end of grid row {k}")
            if len(vals) < 8 or any(v is None for v in vals):
                raise GridError(f"{path}, line {a}: grid row {k} has fewer than 8 values "
                                 "(a path with a slash must be quoted)")
            arq_obs, arq_config, arq_base, arq_masks, law, v0, vd, arq_out = vals
            law = law[:3].ljust(3)
            if fit_mode == "PDF":
                out = cut(arq_out, PATH_LENGTH).rstrip()
            else:
                out = cut(dirs[3] + cut(arq_out, PATH_LENGTH), PATH_LENGTH).rstrip()
            gal = Galaxy(
                k=k,
                arq_obs=arq_obs,
                arq_out=arq_out,
                output=out,
                log=out + ".log",
                inputs=out + ".inputs",
                # The abort file goes under the row's name as given.
                abort_file=cut(arq_out, PATH_LENGTH).rstrip(),
                seed=galaxy_seed(idum, k),
                row=g.lines[a - 1:b],
                values=list(vals),
                files={
                    "observed spectrum": cut(dirs[1] + cut(arq_obs, PATH_LENGTH), PATH_LENGTH).rstrip(),
                    "configuration": cut(arq_config, PATH_LENGTH).rstrip(),
                    "base file": cut(arq_base, PATH_LENGTH).rstrip(),
                    "masks": cut(dirs[2] + cut(arq_masks, PATH_LENGTH), PATH_LENGTH).rstrip(),
                },
                dir_base=dirs[0],
            )
            if law not in BUILT_IN_LAWS:
                gal.files["extinction law"] = "ExtinctionLaw." + law.rstrip()
            yield gal

    def rows_left(self) -> int:
        """After galaxies(): the rows the grid holds after its N_fits-th (a
        text that does not read as a row counts as one)."""
        g = self.reader
        left = 0
        while any(l.strip() for l in g.lines[g.pos:]):
            while not g.lines[g.pos].strip():
                g.pos += 1
            left += 1
            try:
                g.record(8, "a row")
            except GridError:
                break
        return left


def read_grid(path: str, text: Optional[str] = None, warn=None) -> Tuple[list, List["Galaxy"], str, int]:
    """The header records, every galaxy, the fit mode and the seed of a grid;
    two rows that write the same file make it unusable. Rows after the
    N_fits-th are not fitted: `warn` (when given) is called with a message
    saying how many there are."""
    grid = open_grid(path, text)
    galaxies = list(grid.galaxies())
    outputs = {}
    for gal in galaxies:
        if gal.output in outputs:
            raise GridError(f"{path}: rows {outputs[gal.output]} and {gal.k} write the same file "
                            f"{gal.output}")
        outputs[gal.output] = gal.k
    if warn is not None:
        left = grid.rows_left()
        if left:
            warn(f"{path}: N_fits is {grid.n_fits} but {left} more row{'s' if left > 1 else ''} follow"
                 f"{'s' if left == 1 else ''} row {grid.n_fits}; {'it is' if left == 1 else 'they are'} left unread "
                 "(raise N_fits to fit them)")
    return grid.header, galaxies, grid.fit_mode, grid.idum


def grid_of(header: list, galaxies: List[Galaxy], seed: int, dir_out: Optional[str] = None,
            rows: Optional[List[str]] = None) -> str:
    """A grid of the run's header (N_fits and idum replaced, and dir_out when
    given) and the rows of `galaxies` (or `rows`), in their order."""
    lines = []
    for record_lines, number in header:
        if number == 1:
            lines.append(str(len(galaxies)))
        elif number == 6:
            lines.append(str(seed))
        elif number == 5 and dir_out is not None:
            lines.append(dir_out)
        else:
            lines.extend(record_lines)
    for gal in galaxies:
        lines.extend(gal.row if rows is None else rows)
    return "\n".join(lines) + "\n"


def one_galaxy_grid(header: list, galaxy: Galaxy) -> str:
    """The grid that fits `galaxy` alone as the serial run fits it (part of
    the digest of its inputs)."""
    return grid_of(header, [galaxy], galaxy.seed)

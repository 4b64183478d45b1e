"""What stands at a korvendal output name besides a finished output file,
with the standard library only (the batch tool reads it for every galaxy).

* The placeholder: written at the output name when skipping is on, before a
  galaxy is fitted, and replaced by the output file at the end. Its first
  line is ``PLACEHOLDER``; its second names the owning process:
  ``Owner: process P (start S) on host H``. :func:`placeholder_owner`
  reads it.
* The abort file: written under the row's result-file name when a galaxy is
  abandoned. Every abort file ends with the line ``ABORT_CLOSING_LINE``,
  whatever its reason; the lines before ``## arq_obs = ...`` give the reason
  (:func:`abort_reason`).

:func:`output_kind` tells a file at an output name apart from these.
"""

import os
import re
import socket
import stat
import tempfile
from typing import Optional, Tuple, Union

PLACEHOLDER = "This file will be overwritten in a few minutes..."
ABORT_CLOSING_LINE = "## Run aborted:("
_OBS_LINE = "## arq_obs = "
_OWNER = re.compile(r"Owner: process (-?\d+) \(start (\d+)\) on host (\S+)$")

# A placeholder is two short lines; an abort file a few.
_HEAD_BYTES = 1024


class Owner:
    """The process named by a placeholder."""

    def __init__(self, pid: int, start: int, host: str):
        self.pid = pid
        self.start = start
        self.host = host

    def __repr__(self):
        return f"<Owner process {self.pid} (start {self.start}) on host {self.host}>"

    def describe(self) -> str:
        return f"held by host {self.host}, process {self.pid}"


def is_placeholder(text: str) -> bool:
    """True when `text` (a file's start) is a placeholder, whole or cut
    before its owner line."""
    return text.split("\n", 1)[0].rstrip("\r") == PLACEHOLDER


def placeholder_owner(text: str) -> Optional[Owner]:
    """The :class:`Owner` named by a placeholder's text, or None when it is
    no placeholder or its owner line is not whole."""
    lines = text.split("\n")
    if len(lines) < 3 or lines[0] != PLACEHOLDER:
        return None
    m = _OWNER.match(lines[1])
    if m is None:
        return None
    return Owner(int(m.group(1)), int(m.group(2)), m.group(3))


def host_name() -> str:
    """This host's name as the program writes it in a placeholder."""
    name = socket.gethostname() or "?"
    return re.sub(r"[ \t\n]", "_", name)


def owner_state(owner: Owner) -> str:
    """'running', 'gone' (it ran on this host and runs no more) or
    'unknown' (another host), decided as the program decides it."""
    if owner.host == "?" or owner.pid <= 0 or owner.host != host_name():
        return "unknown"
    try:
        os.kill(owner.pid, 0)
    except ProcessLookupError:
        return "gone"
    except PermissionError:
        pass
    try:
        with open(f"/proc/{owner.pid}/stat") as f:
            stat = f.read()
    except OSError:
        return "running"
    fields = stat[stat.rfind(")") + 1:].split()
    if len(fields) < 20:
        return "running"
    if fields[0] in ("Z", "X"):
        return "gone"
    if owner.start != 0 and int(fields[19]) != owner.start:
        return "gone"
    return "running"


def abort_reason(text: str) -> Optional[str]:
    """The reason of an abort file's text (its lines before the observed
    spectrum's name, without their "## "), or None when the text is not a
    whole abort file."""
    lines = text.rstrip("\n").split("\n")
    if not lines or lines[-1].rstrip() != ABORT_CLOSING_LINE:
        return None
    reason = []
    for line in lines[:-1]:
        if line.startswith(_OBS_LINE):
            break
        reason.append(line[3:].strip() if line.startswith("## ") else line.strip())
    return "; ".join(r for r in reason if r) or "no reason given"


# ---------------------------------------------------------------------------
# Names are bytes. The tools read grids, logs and the heads of output files
# as UTF-8 with every other byte kept as a lone surrogate (Python's own way
# with file names), so a name read from a file opens the same file as the
# program does and is written back byte for byte.

def decode(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def encode(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


def cut(text: str, size: int) -> str:
    """The first `size` bytes of `text` (the program's fixed-length names
    count bytes, not characters)."""
    data = encode(text)
    return text if len(data) <= size else decode(data[:size])


def read_start(path: str, size: int = _HEAD_BYTES) -> str:
    with open(path, "rb") as f:
        return decode(f.read(size))


def read_end(path: str, size: int = _HEAD_BYTES) -> str:
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        f.seek(max(0, f.tell() - size))
        return decode(f.read())


# ---------------------------------------------------------------------------
# Writing: a file the tools write is written whole to a new temporary in
# its own folder (created with O_EXCL, so never through a link) and renamed
# over its name, which replaces a link standing there instead of writing
# through it. A reader never sees it half-written.

def _file_mode() -> int:
    umask = os.umask(0)
    os.umask(umask)
    return 0o666 & ~umask


class AtomicFile:
    """`with AtomicFile(path) as f: f.write(...)`: a binary file object on a
    temporary beside `path`, renamed to `path` when the block ends without
    an exception and removed when it raises. `text=True` gives a text file
    writing names as bytes (see encode)."""

    def __init__(self, path: str, text: bool = False):
        self.path = path
        self.text = text
        self.tmp = None
        self.file = None

    def __enter__(self):
        folder, name = os.path.split(self.path)
        fd, self.tmp = tempfile.mkstemp(prefix=f".{name[:80]}.", suffix=".tmp", dir=folder or ".")
        os.fchmod(fd, _file_mode())
        if self.text:
            self.file = open(fd, "w", encoding="utf-8", errors="surrogateescape", newline="")
        else:
            self.file = open(fd, "wb")
        return self.file

    def __exit__(self, kind, value, traceback):
        try:
            self.file.close()
        except BaseException:
            if kind is None:
                os.unlink(self.tmp)
                raise
        if kind is None:
            try:
                os.replace(self.tmp, self.path)
            except BaseException:
                os.unlink(self.tmp)
                raise
        else:
            try:
                os.unlink(self.tmp)
            except OSError:
                pass
        return False


def write_file(path: str, data: Union[str, bytes]) -> None:
    """Writes `path` whole through a temporary and a rename."""
    with AtomicFile(path) as f:
        f.write(encode(data) if isinstance(data, str) else data)


def append_file(path: str, data: Union[str, bytes]) -> None:
    """`path` rewritten with `data` after what it holds (a link or anything
    but a plain file at `path` counts as nothing held): through a temporary
    and a rename, as write_file. For short files (the batch tool's logs)."""
    old = b""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        fd = None
    if fd is not None:
        with open(fd, "rb") as f:
            if stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                old = f.read()
    write_file(path, old + (encode(data) if isinstance(data, str) else data))


def output_kind(path: str) -> Tuple[str, Union[None, str, Owner]]:
    """What stands at `path`: ('missing', None), ('placeholder', Owner or
    None), ('abort', reason) or ('output', None). An OSError other than a
    missing file is raised."""
    try:
        start = read_start(path)
    except FileNotFoundError:
        return "missing", None
    if is_placeholder(start):
        return "placeholder", placeholder_owner(start)
    end = read_end(path)
    if end.rstrip("\n").split("\n")[-1].rstrip() == ABORT_CLOSING_LINE:
        size = os.path.getsize(path)
        return "abort", abort_reason(start if size <= _HEAD_BYTES else read_end(path, 4 * _HEAD_BYTES))
    return "output", None


def open_new(path: str, append: bool = False):
    """A binary file object writing `path` (emptied first unless `append`),
    for output that must be seen while it grows (a program's console
    output): never through a link at `path`."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_NOFOLLOW | (os.O_APPEND if append else os.O_TRUNC)
    return open(os.open(path, flags, 0o666), "wb")

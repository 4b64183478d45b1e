"""The exceptions of fits run from Python."""


class KorvendalError(Exception):
    """A fit that could not be made or gave no result."""


class KorvendalInputError(KorvendalError, ValueError):
    """An input the system refuses: `source` names the array or the file,
    `setting` the configuration setting or keyword when one is at fault,
    `line` the line of the file when known; `console` holds the lines the
    system wrote about it."""

    def __init__(self, message, source=None, setting=None, line=None, console=""):
        where = []
        if source:
            where.append(str(source) + (f", line {line}" if line else ""))
        if setting:
            where.append(f"setting {setting}")
        super().__init__(f"{'; '.join(where)}: {message}" if where else message)
        self.source = source
        self.setting = setting
        self.line = line
        self.console = console


class KorvendalAbandoned(KorvendalError):
    """A galaxy the fit abandoned (the program would write its abort file):
    `reason` holds the lines of that file."""

    def __init__(self, name, reason, console=""):
        super().__init__(f"{name}: the galaxy was abandoned: " + " ".join(
            line.lstrip("# ").strip() for line in reason.splitlines()[:2]))
        self.name = name
        self.reason = reason
        self.console = console


def _raise_failure(d, source=None):
    """Raises the exception of a failed call into the compiled core."""
    kind = d["error"]
    if not kind:
        return
    console = d.get("console", "")
    what = d["what"]
    if kind == "input":
        raise KorvendalInputError(what, source=d["file"] or source, line=d["line"] or None, console=console)
    if kind == "stop":
        setting = None
        if what.startswith("bad configuration option "):
            setting = what[len("bad configuration option "):]
        elif what.startswith("l_norm "):
            setting = "l_norm"
        # The lines the check wrote say what was wrong and by how much.
        detail = " | ".join(line.strip() for line in console.strip().splitlines()[-3:] if line.strip())
        raise KorvendalInputError(what + (f" ({detail})" if detail else ""), source=source, setting=setting,
                                  console=console)
    if kind == "memory":
        raise MemoryError(what)
    raise KorvendalError(what)

"""The configuration of a fit: every setting of the 106-line configuration
file, by the name it has in the file's layout (``cfg.N_loops_FF = 20``)."""
import os

from . import _core
from .errors import _raise_failure

_FIELDS = dict(_core.CONFIG_FIELDS)
_TYPES = {"float": float, "int": int, "str": str}
_CONFIG_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "configs")
RECOMMENDED = ("example", "miles10", "miles42", "miles156", "miles10_fast", "miles42_fast", "miles156_fast")


class Config:
    """One galaxy's configuration. Read one with :meth:`read`, or start from
    a recommended one with :meth:`recommended` ("miles10", "miles42",
    "miles156" for bases of 10, 42 and 156 elements, or "example"). Settings
    are read and set as attributes under their documented names; a value of
    the wrong type is refused at once, and :meth:`check` (which every fit
    runs) makes the program's checks of the options and counts."""

    __slots__ = ("_c", "source")

    def __init__(self, _c=None, source="config"):
        object.__setattr__(self, "_c", _c if _c is not None else _core.Config())
        object.__setattr__(self, "source", source)

    @classmethod
    def read(cls, path):
        """Reads a configuration file as the program reads it."""
        d = _core.read_config(os.fspath(path))
        _raise_failure(d, source=os.fspath(path))
        return cls(d["config"], source=os.fspath(path))

    @classmethod
    def recommended(cls, name="miles10"):
        """The recommended configuration `name` (see RECOMMENDED: the
        examples/ files config_NAME; "example" is examples/config)."""
        if name not in RECOMMENDED:
            raise ValueError(f"no recommended configuration {name!r}; there are {', '.join(RECOMMENDED)}")
        cfg = cls.read(os.path.join(_CONFIG_DIR, name))
        object.__setattr__(cfg, "source", name)
        return cfg

    @staticmethod
    def names():
        """The names of every setting, in the file's order."""
        return list(_FIELDS)

    def __getattr__(self, name):
        if name in _FIELDS:
            return getattr(self._c, name)
        raise AttributeError(f"Config has no setting {name!r}")

    def __setattr__(self, name, value):
        if name == "source":
            object.__setattr__(self, name, value)
            return
        kind = _FIELDS.get(name)
        if kind is None:
            raise AttributeError(f"Config has no setting {name!r}")
        want = _TYPES[kind]
        if isinstance(value, bool) or not isinstance(value, (float, int) if want is float else want):
            raise TypeError(f"setting {name} takes a {kind}, not {type(value).__name__} {value!r}")
        setattr(self._c, name, value)

    def check(self):
        """Makes the program's checks of the configuration; a failure raises
        KorvendalInputError naming the setting."""
        _raise_failure(_core.check_config(self._c), source=self.source)

    def as_dict(self):
        return {name: getattr(self._c, name) for name in _FIELDS}

    def copy(self):
        return Config(self._c.copy(), source=self.source)

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    def __eq__(self, other):
        return isinstance(other, Config) and self.as_dict() == other.as_dict()

    def __repr__(self):
        return f"<korvendal.Config from {self.source}: " + ", ".join(
            f"{k}={v!r}" for k, v in list(self.as_dict().items())[:4]) + ", ...>"

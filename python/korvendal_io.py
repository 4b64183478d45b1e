"""Old name of korvendal.io, kept for one release: import korvendal.io."""

import warnings

warnings.warn("korvendal_io is now korvendal.io; the old name goes in the next release",
              DeprecationWarning, stacklevel=2)

from korvendal.io import *  # noqa: E402,F401,F403
from korvendal.catalogue import read_folder  # noqa: E402,F401

"""Old name of korvendal.grid, kept for one release: import korvendal.grid."""

import warnings

warnings.warn("korvendal_grid is now korvendal.grid; the old name goes in the next release",
              DeprecationWarning, stacklevel=2)

from korvendal.grid import *  # noqa: E402,F401,F403


"""Old name of korvendal.files, kept for one release: import korvendal.files."""

import warnings

warnings.warn("korvendal_files is now korvendal.files; the old name goes in the next release",
              DeprecationWarning, stacklevel=2)

from korvendal.files import *  # noqa: E402,F401,F403


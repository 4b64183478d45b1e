"""Old name of korvendal.catalogue, kept for one release: import korvendal.catalogue."""

import warnings

warnings.warn("korvendal_catalogue is now korvendal.catalogue; the old name goes in the next release",
              DeprecationWarning, stacklevel=2)

from korvendal.catalogue import *  # noqa: E402,F401,F403


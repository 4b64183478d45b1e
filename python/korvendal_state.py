"""Old name of korvendal.state, kept for one release: import korvendal.state."""

import warnings

warnings.warn("korvendal_state is now korvendal.state; the old name goes in the next release",
              DeprecationWarning, stacklevel=2)

from korvendal.state import *  # noqa: E402,F401,F403


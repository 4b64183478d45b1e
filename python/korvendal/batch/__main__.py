"""python -m korvendal.batch: the korvendal-batch command."""

import sys

from .cli import main

sys.exit(main())

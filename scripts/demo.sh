#!/usr/bin/env bash
# The main job: builds and installs z_ira with the simulated SDK, then runs the example strategy with
# the minimal host package on its own path.
# Needs CPython 3.11 or newer with pip and a C++ compiler; pip fetches the build tools itself. PYTHON names the
# interpreter (default: python3 on PATH), into whose environment pip installs: a virtual environment's
# python keeps it out of the interpreter's own. Arguments go to the example, such as --minutes N for the
# replay length or --quiet.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dev-env.sh
check_python

echo "=== build and install z_ira with the simulated SDK (a minute or two) ==="
"$PY" -m pip install --quiet --disable-pip-version-check .

echo "=== run the example strategy (Ctrl-C stops it with a summary of what it did) ==="
# The example becomes this process, so that Ctrl-C and other signals reach it directly. Run as a file,
# it imports the installed module: Python puts the example's folder on its path, not the current one.
PYTHONPATH=host exec "$PY" examples/strategy.py "$@"

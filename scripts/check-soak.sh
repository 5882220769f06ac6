#!/usr/bin/env bash
# Long runs with memory held flat: 10 million binding calls and 1 million events on a release build
# (tools/soak.py); the resident set and the interpreter's allocated blocks must not grow.
# Needs CPython 3.11 or newer with pip and a C++ compiler; installs the rest itself. PYTHON names the interpreter.
#   BUILD   the build folder (default build-soak)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dev-env.sh
BUILD=${BUILD:-build-soak}
stage() { printf '\n=== %s ===\n' "$*"; }
started=$SECONDS

stage "release build in $BUILD"
install_groups "$PY" build
dev_build "$BUILD" -Dwerror=true

stage "10 million calls, 1 million events"
PYTHONPATH="$BUILD:sim" "$PY" tools/soak.py

stage "soak: memory flat, $((SECONDS - started)) s"

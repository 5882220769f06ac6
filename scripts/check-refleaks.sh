#!/usr/bin/env bash
# Reference-leak hunt: Debian's debug build of CPython (sys.gettotalrefcount) of PYTHON's version, a
# build of the module and the simulated SDK for it, the leak runner (tools/refleak.py) over every
# binding family, the bridge, the helpers, the records and every error path, then the test suite under
# that interpreter, whose own consistency checks are on.
#   BUILD   the build folder (default build-dbg); the interpreter's venv lives in $BUILD-venv
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dev-env.sh
BUILD=${BUILD:-build-dbg}
VENV=$PWD/$BUILD-venv
stage() { printf '\n=== %s ===\n' "$*"; }
started=$SECONDS
# The debug build of the version that PYTHON is.
DBG=python$("$PY" -c 'import sys; print("%d.%d" % sys.version_info[:2])')-dbg

stage "debug interpreter"
if ! command -v "$DBG" >/dev/null || ! "$DBG" -c 'import ensurepip' 2>/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$DBG" "${DBG%-dbg}-venv"
fi
# Its own tools, in a venv of its own: Debian's interpreters are a separate install from the
# python3 on PATH.
if [ ! -x "$VENV/bin/python" ]; then
    "$DBG" -m venv "$VENV"
fi
install_groups "$VENV/bin/python" build test

stage "build for the debug interpreter in $BUILD"
PYTHON=$VENV/bin/python
. scripts/dev-env.sh
dev_build "$BUILD" -Dwerror=true -Dbuildtype=debug
export PYTHONPATH="$BUILD:sim"

stage "reference and memory-block leaks"
"$PY" tools/refleak.py

stage "test suite under the debug interpreter"
run_pytest "reference leaks" "$PY" -q -p no:cacheprovider tests

stage "refleaks: none, $((SECONDS - started)) s"

#!/usr/bin/env bash
# What the test command checks on each further interpreter version that pyproject.toml's classifiers
# name, for one of them:
#   bash scripts/check-version.sh VERSION PYTHON tests    the wheel built with one command (warnings as
#                                                         errors), installed; the unit suite against it,
#                                                         from the tests folder; the stub check
#   bash scripts/check-version.sh VERSION PYTHON counts   the instruction-count gate, against floors
#                                                         built for that version
# PYTHON is an interpreter of VERSION (scripts/dev-env.sh's find_python finds one); everything runs in a
# virtual environment of it under build-versions/VERSION, made on first use.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dev-env.sh
version=$1 python=$2 what=$3
[ -n "$python" ] || { echo "no CPython $version on this machine (python$version on PATH or under pyenv)" >&2; exit 1; }
home=build-versions/$version
venv=$PWD/$home/venv/bin/python
if [ ! -x "$venv" ]; then
    "$python" -m venv "$home/venv"
    "$venv" -m pip install --quiet --disable-pip-version-check --upgrade pip
fi
[ "$("$venv" -c 'import sys; print("%d.%d" % sys.version_info[:2])')" = "$version" ] ||
    { echo "$python is not CPython $version" >&2; exit 1; }

case $what in
tests)
    rm -rf "$home/dist"
    "$venv" -m pip wheel --quiet --disable-pip-version-check --no-deps -w "$home/dist" -Csetup-args=-Dwerror=true .
    "$venv" -m pip install --quiet --disable-pip-version-check --force-reinstall "$home"/dist/z_ira-*.whl
    install_groups "$venv" test
    (cd tests && run_pytest "unit tests $version" "$venv" -q -p no:cacheprovider .)
    PYTHON=$venv BUILD_DIR=$home/stubs bash scripts/check-stubs.sh
    ;;
counts)
    "$venv" bench/callgrind_check.py
    ;;
*)
    echo "usage: $0 VERSION PYTHON tests|counts" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Checks the type stub z_ira.pyi against a build of the module with mypy's stubtest: every name, every
# parameter, every default. Known, intended differences are listed in scripts/stubtest-allowlist.txt;
# stubtest also fails on an entry there that no longer matches anything. Then the typed Python that
# comes with the module, zovor_sim and the pytest plugin, under mypy --strict.
# Needs CPython 3.11 or newer with pip and a C++ compiler; installs meson, ninja, mypy and pytest itself.
# PYTHON names the interpreter (default: python3 on PATH); BUILD_DIR the build (default: build-stubs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/dev-env.sh
build=${BUILD_DIR:-build-stubs}

install_groups "$PY" build stubs test  # test: pytest, which the plugin is typed against

dev_build "$build"

# The stub alone on mypy's path, and the run outside the source tree, so that only the build is imported.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp z_ira.pyi "$work/"
cd "$work"
PYTHONPATH="$root/$build:$root/sim:$root/host" MYPYPATH="$work" \
    "$PY" -m mypy.stubtest z_ira --allowlist "$root/scripts/stubtest-allowlist.txt"
MYPYPATH="$work" "$PY" -m mypy --strict --no-incremental "$root/sim/zovor_sim" "$root/sim/z_ira_pytest.py"

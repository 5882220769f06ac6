#!/usr/bin/env bash
# AddressSanitizer and UndefinedBehaviorSanitizer: the module and the simulated SDK built with both
# (gcc), then the whole test suite and the long runs against that build, in the ordinary interpreter
# with gcc's sanitizer runtime preloaded. Every report fails the run: UBSan halts on its first, ASan
# on any memory error, LeakSanitizer at the exit of every interpreter.
# Needs CPython 3.11 or newer with pip and g++; installs the rest itself. PYTHON names the interpreter.
#   BUILD   the build folder (default build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dev-env.sh
BUILD=${BUILD:-build-asan}
stage() { printf '\n=== %s ===\n' "$*"; }
started=$SECONDS

stage "sanitizer runtime and test tools"
if [ ! -e "$(g++ -print-file-name=libasan.so)" ] || [ ! -e "$(g++ -print-file-name=libubsan.so)" ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libgcc-12-dev libasan8 libubsan1
fi
install_groups "$PY" build test

stage "build with -fsanitize=address,undefined in $BUILD"
dev_build "$BUILD" -Dwerror=true -Dbuildtype=debugoptimized -Db_sanitize=address,undefined -Db_lundef=false \
    -Dcpp_args=-fno-sanitize-recover=all

# The sanitized module runs in the ordinary interpreter: the runtime is preloaded into the real
# executable (not a launcher script, which would be sanitized in its stead), and every object is a
# malloc block that ASan guards and LeakSanitizer checks.
exe=$("$PY" -c 'import sys; print(sys.executable)')
export LD_PRELOAD="$(g++ -print-file-name=libasan.so)"
export PYTHONMALLOC=malloc
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$PWD/tools/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export PYTHONPATH="$BUILD:sim"

stage "test suite under the sanitizers"
# --slow: the allocation-failure walk of the import too.
run_pytest sanitizers "$exe" -q -p no:cacheprovider --slow tests

stage "long runs under the sanitizers"
# The resident set here also holds ASan's quarantine of freed memory (8 MiB).
ASAN_OPTIONS="$ASAN_OPTIONS:quarantine_size_mb=8" "$exe" tools/soak.py --rss-allowance 24

stage "sanitizers: no report, $((SECONDS - started)) s"

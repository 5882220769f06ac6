#!/usr/bin/env bash
# Builds the module and the simulated SDK and runs the whole test suite: the unit tests against the
# installed package, then the checks that need builds or interpreters of their own (type stub,
# package, sanitizers, reference leaks on the debug interpreter, long runs, instruction counts), then
# the unit tests, the type stub and the instruction counts on each further version that
# pyproject.toml's classifiers name (CPython 3.12 and 3.13 beside 3.11).
# Needs CPython 3.11 or newer with pip and a C++ compiler; installs everything else itself (Debian packages
# through apt-get where nothing on PyPI serves). PYTHON names the interpreter (default: python3).
#
# A stage that this machine cannot run (no root for apt-get, not Debian, a missing tool) is skipped
# and named at the end with the reason; under CI (CI set, and not to false or 0) every stage runs. A
# failed stage does not stop the others; the command fails if any did. The last line counts the tests
# of every pytest run.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/dev-env.sh
check_python
export PYTHON=$PY

case ${CI:-} in ""|false|0) strict=false ;; *) strict=true ;; esac
Z_IRA_RESULTS=$(mktemp -d)
export Z_IRA_RESULTS
trap 'rm -rf "$Z_IRA_RESULTS"' EXIT
passed=() failed=() skipped=()

stage() { printf '\n=== %s ===\n' "$*"; }

# run_stage TITLE WHY_NOT COMMAND...: runs a stage unless WHY_NOT says why it cannot run here.
run_stage() {
    local title=$1 why_not=$2 started=$SECONDS
    shift 2
    stage "$title"
    if [ -n "$why_not" ] && [ $strict = false ]; then
        echo "skipped: $why_not"
        skipped+=("$title: $why_not")
    elif "$@"; then
        passed+=("$title, $((SECONDS - started)) s")
    else
        echo "FAILED: $title" >&2
        failed+=("$title")
    fi
}

# Why a stage cannot run on this machine; nothing when it can.
apt_as_root() { [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; }
why_not_package() {
    "$PY" -c 'import ensurepip, venv' 2>/dev/null ||
        echo "$PY has no venv module with ensurepip, which the package checks need (Debian: python3-venv)"
}
why_not_sanitizers() {
    { [ -e "$(g++ -print-file-name=libasan.so)" ] && [ -e "$(g++ -print-file-name=libubsan.so)" ]; } || apt_as_root ||
        echo "g++'s AddressSanitizer and UndefinedBehaviorSanitizer runtimes are missing, and installing them (Debian 12: libasan8 libubsan1) needs apt-get as root"
}
why_not_refleaks() {
    local dbg
    dbg=python$("$PY" -c 'import sys; print("%d.%d" % sys.version_info[:2])')-dbg
    { command -v "$dbg" >/dev/null && "$dbg" -c 'import ensurepip' 2>/dev/null; } || apt_as_root ||
        echo "$dbg, the debug build of the interpreter, is missing, and installing it (Debian: $dbg) needs apt-get as root"
}
why_not_counts() {
    valgrind --version >/dev/null 2>&1 || apt_as_root ||
        echo "valgrind is missing, and installing it (Debian: valgrind) needs apt-get as root"
}

unit_tests() {
    # From the tests folder, so that the installed module, not the source tree, is imported.
    (cd tests && run_pytest "unit tests" "$PY" -q -p no:cacheprovider .)
}
slow_walks() {
    (cd tests && run_pytest "slow walks" "$PY" -q -p no:cacheprovider --slow -m slow .)
}
house_rules() {
    install_groups "$PY" lint &&
        "$PY" tools/check_layers.py &&
        "$PY" -m ruff check --quiet . && "$PY" -m ruff format --check --quiet . &&
        git ls-files -z '*.cpp' '*.hpp' '*.h' '*.c' |
        xargs -0 "$("$PY" -c 'import clang_format; print(clang_format.get_executable("clang-format"))')" \
            --dry-run -Werror &&
        echo "house rules: kept"
}

stage "build and install the package and the test tools"
# The project's C++ builds without a warning: CI builds with warnings as errors.
if ! "$PY" -m pip install --quiet --disable-pip-version-check -Csetup-args=-Dwerror=true . ||
    ! install_groups "$PY" test; then
    echo "tests: 0 passed, 1 failed (the package did not build or install)"
    exit 1
fi

run_stage "house rules" "" house_rules
run_stage "unit tests" "" unit_tests
run_stage "slow walks" "" slow_walks
run_stage "type stub" "" bash scripts/check-stubs.sh
run_stage "package" "$(why_not_package)" bash scripts/check-package.sh
run_stage "sanitizers" "$(why_not_sanitizers)" bash scripts/check-sanitizers.sh
run_stage "reference leaks" "$(why_not_refleaks)" bash scripts/check-refleaks.sh
run_stage "long runs" "" bash scripts/check-soak.sh
run_stage "instruction counts" "$(why_not_counts)" "$PY" bench/callgrind_check.py
# The unit suite, the stub check and the gate on the other versions z_ira is built for; the sanitizers,
# reference leaks and long runs stay on the first.
for version in $(other_versions); do
    other=$(find_python "$version")
    missing=""
    [ -n "$other" ] || missing="no CPython $version with venv (python$version on PATH, or pyenv's)"
    run_stage "CPython $version: unit tests, type stub" "$missing" bash scripts/check-version.sh "$version" "$other" tests
    run_stage "CPython $version: instruction counts" "${missing:-$(why_not_counts)}" \
        bash scripts/check-version.sh "$version" "$other" counts
done

stage "summary"
[ ${#passed[@]} = 0 ] || printf 'passed   %s\n' "${passed[@]}"
[ ${#skipped[@]} = 0 ] || printf 'skipped  %s\n' "${skipped[@]}"
[ ${#failed[@]} = 0 ] || printf 'FAILED   %s\n' "${failed[@]}"
echo "stages: ${#passed[@]} passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
# The totals of the pytest runs, from the JUnit files they wrote.
"$PY" - "$Z_IRA_RESULTS" <<'EOF'
import pathlib, sys, xml.etree.ElementTree as ET

totals = [0, 0, 0]
for path in sorted(pathlib.Path(sys.argv[1]).glob("*.xml"), key=lambda p: p.stat().st_mtime):
    root = ET.parse(path).getroot()
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    count = lambda key: sum(int(s.get(key, 0)) for s in suites)
    failed, skipped = count("failures") + count("errors"), count("skipped")
    run = [count("tests") - failed - skipped, failed, skipped]
    totals = [t + n for t, n in zip(totals, run)]
    print("pytest   %s: %d passed, %d failed, %d skipped" % (path.stem, *run))
print("tests: %d passed, %d failed, %d skipped" % tuple(totals))
EOF
[ ${#failed[@]} = 0 ]

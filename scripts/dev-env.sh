# Sourced by the scripts, from the source tree's root: the interpreter to use and what every script does
# with it.
#   PY                                  the Python to build and test with ($PYTHON, else python3 on PATH)
#   check_python                        stops at once, in one line, unless PY is one z_ira supports
#   other_versions                      the further versions (X.Y) the test command checks
#   find_python X.Y                     an interpreter of that version, or nothing
#   install_groups PYTHON GROUP...      pip-installs dependency groups of pyproject.toml
#   dev_build DIR [meson options...]    configures (once) and builds DIR
#   run_pytest NAME PYTHON ARGS...      pytest, its results kept for the test command's totals
z_ira_root=$PWD
PY=${PYTHON:-python3}
# A relative PYTHON is the caller's: from the folder the script was started in, before its cd.
case $PY in /*) ;; */*) PY=${OLDPWD:-$PWD}/$PY ;; esac

# The versions z_ira supports are pyproject.toml's requires-python, and nothing else says them.
check_python() {
    local requires found
    requires=$(sed -n 's/^requires-python *= *"\(.*\)"$/\1/p' "$z_ira_root/pyproject.toml")
    # Runs on whatever PY is, old or not Python at all: no newer syntax and no imports beyond these.
    found=$("$PY" - "$requires" 2>/dev/null <<'EOF'
import platform, sys
version = sys.version_info[:3]
ok = platform.python_implementation() == "CPython"
for clause in sys.argv[1].split(","):
    clause = clause.strip()
    op = clause[:len(clause) - len(clause.lstrip("<>=!~"))]
    wanted = clause[len(op):].strip()
    parts = [int(p) for p in wanted.split(".") if p != "*"]
    if wanted.endswith("*"):
        same = version[:len(parts)] == tuple(parts)
        ok = ok and (same if op == "==" else not same)
        continue
    mine, theirs = version, tuple(parts + [0] * (3 - len(parts)))
    ok = ok and {">=": mine >= theirs, ">": mine > theirs, "<=": mine <= theirs, "<": mine < theirs,
                 "==": mine == theirs, "!=": mine != theirs, "~=": mine >= theirs and
                 mine[:len(parts) - 1] == theirs[:len(parts) - 1]}[op]
try:
    import pip
except ImportError:
    ok = False
print("%s %s %s %s" % ("ok" if ok else "no", platform.python_implementation(), ".".join(map(str, version)), sys.executable))
EOF
    ) || found=no
    [ -n "$found" ] || found=no
    [ "${found%% *}" = ok ] && return 0
    local what="not a Python that runs"
    [ "$found" != no ] && what=$(echo "$found" | cut -d' ' -f2-3)
    echo "$0 needs CPython $requires with pip, and ${PYTHON:-python3} is $what: point PYTHON at one, as in PYTHON=/path/to/python bash $0" >&2
    exit 2
}

# The versions besides PY's that pyproject.toml's classifiers name, one X.Y a line.
other_versions() {
    local mine
    mine=$("$PY" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    sed -n 's/^ *"Programming Language :: Python :: \(3\.[0-9]*\)",$/\1/p' "$z_ira_root/pyproject.toml" |
        grep -vx "$mine"
}

# An interpreter of version X.Y with venv: python X.Y on PATH, else pyenv's newest X.Y.*; nothing if none.
find_python() {
    local candidate
    for candidate in "$(command -v "python$1" 2>/dev/null)" \
        $(ls -d "${PYENV_ROOT:-$HOME/.pyenv}/versions/$1".*/bin/"python$1" 2>/dev/null | sort -rV); do
        if [ -n "$candidate" ] && "$candidate" -c 'import ensurepip, venv' 2>/dev/null; then
            echo "$candidate"
            return
        fi
    done
}

install_groups() {
    local py=$1 list
    shift
    list=$("$py" "$z_ira_root/scripts/dependency-groups.py" "$@") || return
    mapfile -t list <<<"$list"
    "$py" -m pip install --quiet --disable-pip-version-check "${list[@]}"
}

dev_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        "$PY" -m mesonbuild.mesonmain setup "$dir" "$@" >/dev/null
    fi
    "$PY" -m ninja -C "$dir" >/dev/null
}

# Under the test command ($Z_IRA_RESULTS set), pytest also writes its results as JUnit XML there.
run_pytest() {
    local name=$1 py=$2
    shift 2
    "$py" -m pytest "$@" ${Z_IRA_RESULTS:+"--junitxml=$Z_IRA_RESULTS/$name.xml"}
}

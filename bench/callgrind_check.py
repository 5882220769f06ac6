"""Instructions per operation under callgrind, on the interpreter that runs it (and a second build of
the same version where there is one): the CI gate, run once for each of CPython 3.11, 3.12 and 3.13.

    python3 bench/callgrind_check.py [--ops rr,event,...] [--impls floor,z_ira] [--python PATH,...]
                                     [--no-build] [--json FILE] [--report-only]

Builds z_ira (top-level meson.build, build-bench/X.Y/zira) and the no-op SDK and the floor (bench/meson.build,
build-bench/X.Y/bench; Cython and nanobind are not needed), then runs, for each interpreter, ONE Python
process under `valgrind --tool=callgrind` that, for each operation and implementation, runs the same
timing loop as suite.py with N and with 2N iterations, zeroing callgrind's counters before and dumping
them after each (callgrind client requests from the floor module). Instructions per operation =
(Ir(2N) - Ir(N)) / N per operation: everything outside the loop cancels. Before each count the object
allocator is brought to the same state (settle_allocator() in floor.c), so that no count depends on what
the rows before it happened to free (which otherwise moves a row by up to 15%).

Instruction counts depend on how the interpreter was built, so by default they come from two builds
where the machine has two, measured side by side: the interpreter running this script (pyenv's, built
without profile-guided optimisation, which pulls every ratio toward 1) and Debian's /usr/bin/python3 (an
optimised build) when it is the same version (Debian 12's is 3.11). The modules built for the first load
in the second: the same ABI. Each limit holds on every build. Without Debian's interpreter the check
says so and gates on the one build, except under CI=true, where that is a failure to measure. --python
names the interpreters instead.

Operations are the row keys of suite.py; by default every row that suite.TARGETS limits, with the rows
those limits divide by. The limits themselves are suite.TARGETS.

Exit status: 0 within every limit on every build; 1 over a limit; 2 could not measure (no valgrind, a
measuring process that failed, a missing interpreter under CI, a limited row without a count).
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

N = 2000  # loop iterations of the shorter run (each iteration runs the operation 10 times, or 1000 events)
DEBIAN_PYTHON = "/usr/bin/python3"


def cannot_measure(msg):
    print(f"callgrind_check: {msg}", file=sys.stderr)
    sys.exit(2)


def worker(ops, names, out_path):
    """Runs inside valgrind. Every measurement starts from the same state of the object allocator."""
    import gc

    import impls
    import suite

    floor = impls.load("floor").module
    if not floor.have_callgrind():
        sys.exit("the floor was built without valgrind/callgrind.h: no client requests")
    done = []
    for key in ["loop"] + ops:
        row = suite.ROW_BY_KEY[key]
        n = N if row.per_stmt == 1 else max(2, N // 100)
        for impl in ["floor"] if key == "loop" else names:
            if not row.has(impl):
                continue
            try:
                local = row.locals_for(impl)
            except LookupError:
                continue  # e.g. no record classes in this build
            timer = suite.make_timer(row.stmt, row.unroll, list(local))
            args = list(local.values())
            gc.collect()
            # Warm-up: the interpreter specialises the loop's instructions (and the handler's, for events).
            timer(max(50, n // 4) if row.per_stmt == 1 else 2, *args)
            floor.settle_allocator()
            for loops in (n, 2 * n):
                floor.cg_zero()
                timer(loops, *args)
                floor.cg_dump(f"{key}/{impl}/{loops}")
            done.append([key, impl, n, row.ops_per_iteration])
    with open(out_path, "w") as f:
        json.dump(done, f)


def ensure_valgrind():
    if shutil.which("valgrind"):
        return
    if os.geteuid() == 0 and shutil.which("apt-get"):
        print("installing valgrind (Debian package)", file=sys.stderr)
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        subprocess.run(
            ["apt-get", "install", "-y", "-qq", "valgrind"],
            check=True,
            env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"),
        )
        return
    cannot_measure("valgrind is not installed (apt-get install valgrind)")


def describe(python):
    """(version, EXT_SUFFIX, real path of the interpreter binary) of an interpreter, or None."""
    probe = (
        "import sys, sysconfig; print(sys.version.split()[0]); print(sysconfig.get_config_var('EXT_SUFFIX')); "
        "print(getattr(sys, '_base_executable', sys.executable))"
    )
    try:
        out = subprocess.run([python, "-I", "-c", probe], capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if out.returncode:
        return None
    version, suffix, binary = out.stdout.split("\n")[:3]
    return version, suffix, os.path.realpath(binary)


def interpreters(arg):
    """[(label, path)] of the interpreters to measure with: this one, and Debian's unless it is this one."""
    import sysconfig

    own = describe(sys.executable)
    if own is None:
        cannot_measure(f"cannot run {sys.executable}")
    paths = [p for p in arg.split(",") if p] if arg else [sys.executable, DEBIAN_PYTHON]
    chosen, seen = [], set()
    for path in paths:
        d = own if path == sys.executable else describe(path)
        if not arg and path == DEBIAN_PYTHON and d is not None and d[0].split(".")[:2] != own[0].split(".")[:2]:
            print(
                f"callgrind_check: {path} is CPython {d[0]}: this {own[0]} is measured on its own build",
                file=sys.stderr,
            )
            continue
        if d is None or d[1] != sysconfig.get_config_var("EXT_SUFFIX"):
            why = "missing" if d is None else f"CPython {d[0]}, which cannot load modules built for this {own[0]}"
            if arg or os.environ.get("CI") == "true":
                cannot_measure(f"interpreter {path}: {why}")
            print(
                f"callgrind_check: {path} {why}; its instruction counts are left out (under CI=true this fails)",
                file=sys.stderr,
            )
            continue
        if d[2] in seen:
            continue
        seen.add(d[2])
        chosen.append((f"{d[0]} {d[2]}", path))
    return chosen


def read_dumps(prefix):
    """{label: Ir} from the dump files callgrind wrote. The count is the dump's summary line: its totals
    line, the sum of its cost lines, can also hold costs from before the counters were zeroed."""
    totals = {}
    for path in glob.glob(prefix + "*"):
        label, ir = None, None
        with open(path) as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: "):
                    label = line.split("Client Request: ", 1)[1].strip()
                elif line.startswith("summary:"):
                    ir = int(line.split()[1])
        if label and ir is not None:
            totals[label] = ir
    return totals


def start(python, ops, names, tmp, env):
    """Starts one measuring process under callgrind; its results go to tmp."""
    cmd = [
        "valgrind",
        "--tool=callgrind",
        f"--callgrind-out-file={os.path.join(tmp, 'cg.out')}",
        "--dump-line=no",
        "--compress-strings=no",
        python,
        os.path.abspath(__file__),
        "--worker",
        os.path.join(tmp, "done.json"),
        "--ops",
        ",".join(ops),
        "--impls",
        ",".join(names),
    ]
    return subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def collect(label, proc, tmp):
    """{(row, impl): instructions per operation} from a finished measuring process."""
    out, err = proc.communicate()
    done_path = os.path.join(tmp, "done.json")
    if proc.returncode or not os.path.exists(done_path):
        print(out + err[-4000:], file=sys.stderr)
        cannot_measure(f"the measuring process on {label} failed")
    with open(done_path) as f:
        done = json.load(f)
    totals = read_dumps(os.path.join(tmp, "cg.out"))
    per_iteration = {}
    for key, impl, n, ops_per_iter in done:
        a, b = totals.get(f"{key}/{impl}/{n}"), totals.get(f"{key}/{impl}/{2 * n}")
        if a is None or b is None:
            cannot_measure(f"no dump for {key}/{impl} on {label}")
        per_iteration[(key, impl)] = ((b - a) / n, ops_per_iter)
    # The timing loop's own instructions per iteration are subtracted, as in the timed table.
    loop = per_iteration.pop(("loop", "floor"), (0.0, 1))[0]
    return {k: (v - loop) / ops for k, (v, ops) in per_iteration.items()}, loop


def verdicts(targets, counts):
    """[(target, {build: ratio or None})] for the targets whose rows were measured."""
    out = []
    for t in targets:
        ratios = {}
        for build, per_op in counts.items():
            z, ref = per_op.get((t.row, "z_ira")), per_op.get(t.reference())
            ratios[build] = z / ref if z and ref else None
        out.append((t, ratios))
    return out


def main():
    import suite

    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ops", default="", help="row keys of suite.py (default: every limited row)")
    ap.add_argument("--impls", default="floor,z_ira")
    ap.add_argument(
        "--python", default="", help=f"comma-separated interpreters (default: this one and {DEBIAN_PYTHON})"
    )
    ap.add_argument("--no-build", action="store_true")
    ap.add_argument("--json", default="", help="also write the instructions per operation here")
    ap.add_argument("--report-only", action="store_true", help="print the table, exit 0 whatever the ratios")
    ap.add_argument("--worker", default="", help=argparse.SUPPRESS)
    args = ap.parse_args()
    names = [i for i in args.impls.split(",") if i]
    if "floor" not in names:
        names.insert(0, "floor")
    if args.ops:
        ops = [o for o in args.ops.split(",") if o]
    else:
        wanted = {t.row for t in suite.TARGETS} | {t.reference()[0] for t in suite.TARGETS}
        ops = [r.key for r in suite.ROWS if r.key in wanted]
    if args.worker:
        worker(ops, names, args.worker)
        return
    unknown = [o for o in ops if o not in suite.ROW_BY_KEY]
    if unknown:
        cannot_measure(f"no such row: {', '.join(unknown)}")

    import run as bench_run

    ensure_valgrind()
    builds = interpreters(args.python)
    if not builds:
        cannot_measure("no interpreter to measure with")
    if not args.no_build:
        bench_run.ensure_packages_for_build()
        bench_run.build(full=False)
    env = bench_run.bench_env()
    env["PYTHONHASHSEED"] = "0"  # dict probe sequences (record reads) the same in every run
    for name in ("PYTHONMALLOC", "PYTHONDEVMODE"):
        env.pop(name, None)  # the interpreter's own object allocator, which settle_allocator() expects
    counts, loops = {}, {}
    tmps = [tempfile.mkdtemp(prefix="zira-callgrind-") for _ in builds]
    try:
        # One process per build, side by side: the counts do not depend on the machine's load.
        procs = [start(path, ops, names, tmp, env) for (_, path), tmp in zip(builds, tmps)]
        for (label, _), proc, tmp in zip(builds, procs, tmps):
            counts[label], loops[label] = collect(label, proc, tmp)
    finally:
        for tmp in tmps:
            shutil.rmtree(tmp, ignore_errors=True)

    if args.json:
        with open(args.json, "w") as f:
            json.dump({label: {f"{k}/{i}": v for (k, i), v in per_op.items()} for label, per_op in counts.items()}, f)

    import impls

    print("instructions per operation (callgrind, (Ir(2N) - Ir(N)) / N, less the timing loop's instructions)")
    for n, label in enumerate(counts, 1):
        print(f"  build {n}: CPython {label} (timing loop {loops[label]:.0f} per iteration)")
    head = [f"{impls.LABELS[i]} ({n})" for n in range(1, len(counts) + 1) for i in names]
    print("| operation | " + " | ".join(head) + " |")
    print("|---|" + "---:|" * len(head))
    for key in ops:
        cells = []
        for per_op in counts.values():
            floor = per_op.get((key, "floor"))
            for impl in names:
                v = per_op.get((key, impl))
                if v is None:
                    cells.append("—")
                elif impl == "floor" or not floor:
                    cells.append(f"{v:.0f}")
                else:
                    cells.append(f"{v:.0f} ({v / floor:.2f}x)")
        print(f"| {key} | " + " | ".join(cells) + " |")

    failed, unmeasured = [], []
    print("limits (suite.TARGETS; each holds on every build):")
    for t, ratios in verdicts([t for t in suite.TARGETS if t.row in ops and t.reference()[0] in ops], counts):
        if None in ratios.values():
            unmeasured.append(t.label)
            print(f"  n/a   {t.label}: not measured")
            continue
        over = any(r > t.limit for r in ratios.values())
        shown = ", ".join(f"{r:.3f} ({n})" for n, r in enumerate(ratios.values(), 1))
        print(f"  {'FAIL' if over else 'PASS'}  {t.label}: {shown} <= {t.limit}")
        if over:
            failed.append(t.label)
    if args.report_only:
        return
    if unmeasured:
        cannot_measure("no instruction count for " + ", ".join(unmeasured))
    if failed:
        print(f"FAIL: z_ira over its limit on {', '.join(failed)}")
        sys.exit(1)
    print(f"PASS: z_ira within its limit on every limited row, on {len(counts)} build(s)")


if __name__ == "__main__":
    main()

"""Builds and runs the benchmark suite and prints one table.

    python3 bench/run.py [--quick | --rigorous] [--rows a,b] [--impls x,y] [--no-build] [--markdown FILE]

1. installs the `bench` dependency group of pyproject.toml (pyperf, Cython, nanobind, meson, ninja) if
   missing;
2. builds z_ira with the top-level meson.build into build-bench/X.Y/zira (X.Y: this interpreter's
   version; as is, with its simulated SDK), and bench/meson.build into build-bench/X.Y/bench: the no-op
   SDK zovor.so, the floor, Cython, nanobind;
3. runs everything with LD_LIBRARY_PATH=build-bench/X.Y/bench, so that z_ira's NEEDED zovor.so resolves to
   the no-op SDK before its RUNPATH ($ORIGIN) is searched; every process checks that the only zovor.so
   it maps is the no-op one;
4. checks that each implementation returns what it should (impls.py), measures memory (memory.py),
   runs the timed rows under pyperf (suite.py), and prints the table with the target checks.

Cells: ns per operation = the minimum over all pyperf values (every value is the mean over its loops),
less the timing loop's own cost per operation; (x.xx) is the ratio to the floor column of the same run;
+n% is the spread, how far the median value lies above the minimum.

Exit status 1 when a check fails: z_ira over a limit of suite.TARGETS (judged on the instruction counts
of every interpreter build measured, on time only where there is no count), the bandwidth or memory
checks, behind a peer, or the floor or z_ira not doing what is timed.
"""

import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
import tomllib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")
# One folder per interpreter version: the builds are made for its ABI.
OUT = os.path.join(ROOT, "build-bench", "{}.{}".format(*sys.version_info[:2]))
# z_ira as built by the top-level meson.build; BENCH_ZIRA_BUILD names another build of it to measure.
ZIRA_BUILD = os.path.abspath(os.environ.get("BENCH_ZIRA_BUILD") or os.path.join(OUT, "zira"))
BENCH_BUILD = os.path.join(OUT, "bench")
PY = sys.executable

sys.path.insert(0, BENCH)


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


# ---------------------------------------------------------------- set-up


def ensure_packages():
    with open(os.path.join(ROOT, "pyproject.toml"), "rb") as f:
        reqs = tomllib.load(f)["dependency-groups"]["bench"]
    from importlib import metadata

    missing = []
    for req in reqs:
        name = req.split(";")[0]
        for sep in "<>=!~[ ":
            name = name.split(sep)[0]
        try:
            metadata.version(name)
        except metadata.PackageNotFoundError:
            missing.append(req)
    if missing:
        log(f"installing {' '.join(missing)}")
        run([PY, "-m", "pip", "install", "-q", *reqs])


def ensure_packages_for_build():
    """meson and ninja only: what the callgrind check needs."""
    from importlib import metadata

    try:
        metadata.version("meson")
        metadata.version("ninja")
    except metadata.PackageNotFoundError:
        run([PY, "-m", "pip", "install", "-q", "meson>=1.2", "ninja"])


def meson_build(build_dir, source_dir, options=(), targets=(), reconfigure=False):
    if not os.path.exists(os.path.join(build_dir, "build.ninja")):
        run([PY, "-m", "mesonbuild.mesonmain", "setup", build_dir, source_dir, *options], stdout=subprocess.DEVNULL)
    elif reconfigure:
        # A build directory first set up by callgrind_check.py, before Cython or nanobind was installed,
        # would leave them out for good.
        run(
            [PY, "-m", "mesonbuild.mesonmain", "setup", "--reconfigure", build_dir, source_dir, *options],
            stdout=subprocess.DEVNULL,
        )
    run([PY, "-m", "ninja", "-C", build_dir, *targets], stdout=subprocess.DEVNULL)


def build(full=True):
    log(f"building z_ira (top-level meson.build) into {os.path.relpath(ZIRA_BUILD, ROOT)}")
    meson_build(ZIRA_BUILD, ROOT)
    extra = ", Cython, nanobind" if full else ""
    log(f"building bench/ (no-op SDK, floor{extra}) into {os.path.relpath(BENCH_BUILD, ROOT)}")
    if full:
        meson_build(BENCH_BUILD, BENCH, reconfigure=True)
    else:
        meson_build(BENCH_BUILD, BENCH, targets=("zovor.so", "_floor" + sysconfig_ext()))


def sysconfig_ext():
    import sysconfig

    return sysconfig.get_config_var("EXT_SUFFIX")


def bench_env():
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = BENCH_BUILD + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    env["ZOVOR_NOOP"] = os.path.join(BENCH_BUILD, "zovor.so")
    env["BENCH_ZIRA_BUILD"] = ZIRA_BUILD  # impls.py checks that z_ira is imported from this build
    env["PYTHONPATH"] = os.pathsep.join(
        [os.path.join(ROOT, "host"), ZIRA_BUILD, BENCH_BUILD, BENCH]
        + ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else [])
    )
    return env


def machine():
    model = cores = "?"
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        info = dict(line.split(":", 1) for line in out.splitlines() if ":" in line)
        model = info.get("Model name", "?").strip()
        cores = info.get("CPU(s)", "?").strip()
        hyp = info.get("Hypervisor vendor", "").strip()
        if hyp:
            model += f" ({hyp} guest)"
    except OSError:
        pass
    return (
        f"{model}, {cores} CPUs; Python {platform.python_version()} ({platform.python_implementation()}); "
        f"Linux {platform.release()}"
    )


# ---------------------------------------------------------------- measuring


def verify(env):
    out = subprocess.run([PY, os.path.join(BENCH, "impls.py")], env=env, capture_output=True, text=True)
    status = {}
    for line in out.stdout.splitlines():
        name, _, rest = line.partition(": ")
        status[name] = rest
    if out.returncode not in (0, 1):
        sys.exit(f"verification failed:\n{out.stdout}{out.stderr}")
    return status


def memory(env, names):
    results = {}
    for impl in names:
        out = subprocess.run([PY, os.path.join(BENCH, "memory.py"), impl], env=env, capture_output=True, text=True)
        if out.returncode:
            log(f"memory.py {impl} failed:\n{out.stderr}")
            continue
        results[impl] = json.loads(out.stdout)
    return results


def instructions():
    """{interpreter build: {(row, impl): instructions per operation}} of the floor and z_ira under
    callgrind, on every row it can count (all but the 16 MiB copies), or {} without valgrind."""
    import suite

    if not shutil.which("valgrind"):
        log("valgrind not found: no instruction counts (apt-get install valgrind)")
        return {}
    ops = ",".join(r.key for r in suite.ROWS if r.key not in ("loop", "big", "memcpy"))
    out_file = os.path.join(OUT, "instructions.json")
    proc = subprocess.run(
        [
            PY,
            os.path.join(BENCH, "callgrind_check.py"),
            "--no-build",
            "--report-only",
            "--ops",
            ops,
            "--impls",
            "floor,z_ira",
            "--json",
            out_file,
        ],
        capture_output=True,
        text=True,
    )
    if proc.returncode:
        log(f"callgrind_check failed:\n{proc.stdout}{proc.stderr}")
        return {}
    if proc.stderr:
        log(proc.stderr.rstrip())
    with open(out_file) as f:
        return {build: {tuple(k.split("/")): v for k, v in counts.items()} for build, counts in json.load(f).items()}


def timings(env, args):
    result_file = os.path.join(OUT, "results.json")
    if os.path.exists(result_file):
        os.unlink(result_file)
    # Rounds: every round runs every benchmark with a few worker processes and appends its runs to the
    # same file, so each benchmark's processes are spread over the whole run. On a machine whose load
    # changes from minute to minute, an implementation measured only in a quiet minute would otherwise
    # win against its floor measured in a busy one.
    rounds, processes = (2, 2) if args.quick else (6, 5) if args.rigorous else (4, 3)
    cmd = [
        PY,
        os.path.join(BENCH, "suite.py"),
        "--append",
        result_file,
        "--quiet",
        "--inherit-environ",
        "LD_LIBRARY_PATH,ZOVOR_NOOP,BENCH_ZIRA_BUILD",
        "--processes",
        str(processes),
        "--values",
        "10",
        "--min-time",
        "0.002",
    ]
    if args.rows:
        cmd += ["--rows", args.rows]
    if args.impls:
        cmd += ["--impls", ",".join(["floor"] + [i for i in args.impls.split(",") if i != "floor"])]
    cmd += args.pyperf_args
    log_file = os.path.join(OUT, "pyperf.log")
    with open(log_file, "w") as logf:
        for r in range(rounds):
            log(f"  round {r + 1} of {rounds} ({processes} worker processes per benchmark)")
            proc = subprocess.run(cmd, env=env, stdout=logf, stderr=subprocess.STDOUT)
            if proc.returncode:
                sys.exit(f"pyperf run failed, see {log_file}")
    with open(result_file) as f:
        data = json.load(f)
    values = {}
    for bench in data["benchmarks"]:
        name = bench["metadata"]["name"]
        vals = [v for run_ in bench["runs"] if "values" in run_ for v in run_["values"]]
        values[name] = vals
    return values


# ---------------------------------------------------------------- the table


def fmt_ns(ns):
    if ns >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if ns >= 1e4:
        return f"{ns / 1e3:.1f} us"
    if ns >= 100:
        return f"{ns:.0f}"
    return f"{ns:.1f}"


def analyse(values):
    """{(row, impl): (ns per op, spread)} with the timing loop's cost subtracted."""
    import suite

    loop_vals = values.get("loop/floor")
    loop_iter_s = min(loop_vals) * suite.ROW_BY_KEY["loop"].ops_per_iteration if loop_vals else 0.0
    cells = {}
    for name, vals in values.items():
        key, impl = name.split("/")
        if key == "loop" or not vals:
            continue
        row = suite.ROW_BY_KEY[key]
        loop_per_op = loop_iter_s / row.ops_per_iteration
        adj = [(v - loop_per_op) * 1e9 for v in vals]
        # Spread: how far the median value lies above the best one. (A standard deviation would mostly
        # measure the few values that another process interrupted on a shared machine.)
        spread = (statistics.median(adj) - min(adj)) / min(adj) * 100
        cells[(key, impl)] = (min(adj), spread)
    return cells, loop_iter_s * 1e9


def table(cells, loop_ns, mem, verified, names):
    import impls
    import suite

    labels = [impls.LABELS[n] for n in names]
    lines = ["| operation | " + " | ".join(labels) + " |", "|---|" + "---:|" * len(names)]
    big = {}
    memcpy = cells.get(("memcpy", "floor"))
    for row in suite.ROWS:
        if row.key == "loop":
            continue
        floor = cells.get((row.key, "floor"))
        out = []
        for impl in names:
            c = cells.get((row.key, impl))
            if c is None:
                out.append("—")
                continue
            ns, spread = c
            cell = fmt_ns(ns)
            if row.key in ("big", "memcpy"):
                gbs = (16 << 20) / ns
                cell += f" {gbs:.1f} GB/s"
                if row.key == "big" and memcpy:
                    cell += f" ({memcpy[0] / ns * 100:.0f}% of memcpy)"
                    big[impl] = memcpy[0] / ns
            elif floor and impl != "floor":
                cell += f" ({ns / floor[0]:.2f}x)"
            cell += f" +{spread:.0f}%"
            out.append(cell)
        lines.append(f"| {row.label} | " + " | ".join(out) + " |")

    # memory rows
    def mem_cell(impl, what):
        m = mem.get(impl)
        if not m:
            return "—"
        if what == "size":
            if "bar_getsizeof" not in m:
                return "—"
            return f"{m['bar_getsizeof']} B, {m['bar_traced']:.0f} B allocated"
        return f"{m['blocks_growth']:+d} blocks, {m['rss_growth_kib']:+d} KiB RSS"

    lines.append(
        "| bytes per record (getsizeof; tracemalloc) | " + " | ".join(mem_cell(i, "size") for i in names) + " |"
    )
    lines.append(
        "| memory growth over 2M calls + 1.1M events | " + " | ".join(mem_cell(i, "growth") for i in names) + " |"
    )
    problems = {k: v for k, v in verified.items() if v not in ("ok",) and k in names}
    notes = [
        f"Timing loop: {loop_ns:.1f} ns per loop iteration (10 operations), subtracted. "
        "The floor of the record rows is one C type with one slot `data` (Slot1 in floor.c) doing what a "
        "record must: made by a vectorcall type, tracked by the garbage collector, freed through the trashcan; "
        "a field found on the "
        "type, then one dict lookup; an item or an unknown attribute (after the type lookup misses) by one "
        "dict lookup, None when absent; membership by PyDict_Contains. "
        "The floor of events from a native thread keeps the thread's state from one event to the next. "
        "Indented rows are references measured in the floor module only."
    ]
    for impl, msg in problems.items():
        notes.append(f"{impls.LABELS[impl]}: {msg}")
    return "\n".join(lines), notes, big


TIE = 0.03  # closer than this is a tie, not a lead


def impls_label(name):
    import impls

    return impls.LABELS[name]


def targets(cells, mem, big, instr):
    """The checks as PASS/FAIL lines, and whether any failed. The limits of suite.TARGETS are judged on
    instructions (callgrind: repeatable, and from every interpreter build measured), with the ratio of
    time beside them; on time only where there is no count. The rest (bandwidth, memory, the peers)
    are judged on what they measure."""
    import suite

    out, failed = [], []

    def ratio(table, a, b):
        return table[a] / table[b] if a in table and b in table else None

    def check(label, value, limit, higher_is_better=False):
        if value is None:
            out.append(f"  n/a   {label}: not measured")
            return
        ok = value >= limit if higher_is_better else value <= limit
        out.append(f"  {'PASS' if ok else 'FAIL'}  {label}: {value:.3f} ({'>=' if higher_is_better else '<='} {limit})")
        if not ok:
            failed.append(label)

    times = {k: c[0] for k, c in cells.items()}
    for t in suite.TARGETS:
        z, ref = (t.row, "z_ira"), t.reference()
        counted = [ratio(counts, z, ref) for counts in instr.values()]
        counted = [r for r in counted if r is not None]
        timed = ratio(times, z, ref)
        judged = max(counted) if counted else timed
        if judged is None:
            out.append(f"  n/a   {t.label}: not measured")
            continue
        ok = judged <= t.limit
        shown = f"instructions {', '.join(f'{r:.3f}' for r in counted)}; " if counted else "no instruction count; "
        shown += f"time {timed:.3f}" if timed is not None else "time not measured"
        out.append(f"  {'PASS' if ok else 'FAIL'}  {t.label} <= {t.limit}: {shown}")
        if not ok:
            failed.append(t.label)
    check("z_ira 16 MiB response, fraction of memcpy bandwidth", big.get("z_ira"), 0.9, higher_is_better=True)
    m, f = mem.get("z_ira", {}), mem.get("floor", {})
    check(
        "z_ira bytes per record / the floor's one-slot object",
        m["bar_getsizeof"] / f["bar_getsizeof"] if "bar_getsizeof" in m and "bar_getsizeof" in f else None,
        1.0,
    )
    if m:
        # A leak of one block per call or event would show as millions; the measurement itself moves a
        # few blocks (the floor moves the same), and RSS moves in pages.
        check("z_ira memory growth, blocks over 3.1M calls and events", m["blocks_growth"], 64)
        check("z_ira memory growth, KiB RSS", m["rss_growth_kib"], 64)
    import suite

    behind, ties = [], []
    for row in suite.ROWS:
        z = cells.get((row.key, "z_ira"))
        if not z:
            continue
        for peer in ("cython", "nanobind", "ctypes"):
            p = cells.get((row.key, peer))
            # Closer than the larger of TIE and either cell's own spread is not a lead either way.
            tie = max(TIE, z[1] / 100, p[1] / 100) if p else TIE
            if not p or p[0] > z[0] * (1 + tie):
                continue
            (behind if p[0] < z[0] * (1 - tie) else ties).append(
                f"{row.key} vs {impls_label(peer)} ({z[0]:.4g} vs {p[0]:.4g} ns)"
            )
    out.append(
        f"  {'PASS' if not behind else 'FAIL'}  z_ira ahead of Cython, nanobind and ctypes on every timed row"
        + (": behind on " + ", ".join(behind) if behind else "")
    )
    if behind:
        failed.append("ahead of the peers")
    if ties:
        out.append(
            f"  tie   closer than {TIE:.0%} or the cells' spread (the same work at the same cost, or noise): "
            + ", ".join(ties)
        )
    return out, failed


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--quick", action="store_true", help="2 rounds of 2 worker processes per benchmark")
    mode.add_argument("--rigorous", action="store_true", help="6 rounds of 5 worker processes per benchmark")
    ap.add_argument("--rows", default="", help="comma-separated row keys of suite.py")
    ap.add_argument("--impls", default="", help="comma-separated: floor,z_ira,cython,nanobind,ctypes")
    ap.add_argument("--no-build", action="store_true", help="use the existing build-bench/X.Y/ as it is")
    ap.add_argument("--no-memory", action="store_true", help="skip the memory measurements")
    ap.add_argument("--no-callgrind", action="store_true", help="skip the instruction counts")
    ap.add_argument("--report", action="store_true", help="print the table of the last run again, measuring nothing")
    ap.add_argument("--markdown", default=os.path.join(OUT, "table.md"), help="also write the table here")
    ap.add_argument("pyperf_args", nargs="*", help="extra pyperf options, after --")
    args = ap.parse_args()

    os.makedirs(OUT, exist_ok=True)
    saved = os.path.join(OUT, "measurements.json")
    import impls
    import suite

    if args.report:
        # Only the table again, from the last run's measurements.
        with open(saved) as f:
            m = json.load(f)
        names, verified, mem, values, when = m["names"], m["verified"], m["memory"], m["values"], m["when"]
        instr = {
            build: {tuple(k.split("/")): v for k, v in counts.items()} for build, counts in m["instructions"].items()
        }
    else:
        if not args.no_build:
            ensure_packages()
            build()
        env = bench_env()
        names = [n for n in impls.IMPLS if not args.impls or n in args.impls.split(",") or n == "floor"]
        log("checking that every implementation does what is timed")
        verified = verify(env)
        names = [n for n in names if verified.get(n, "not built") != "not built"]
        mem = {}
        if not args.no_memory:
            log("memory: bytes per record, growth over 2M calls and 1.1M events (one process per implementation)")
            mem = memory(env, names)
        log(f"timing under pyperf (log: {os.path.relpath(OUT, ROOT)}/pyperf.log)")
        load_before = os.getloadavg()
        values = timings(env, args)
        load_after = os.getloadavg()
        when = (
            f"{time.strftime('%Y-%m-%d %H:%M %Z')}; load average (1, 5, 15 min) "
            f"{' '.join(f'{x:.1f}' for x in load_before)} before the timed rows, "
            f"{' '.join(f'{x:.1f}' for x in load_after)} after"
        )
        instr = {}
        if not args.no_callgrind:
            log("instructions per operation under callgrind (floor and z_ira, on each interpreter build)")
            instr = instructions()
        with open(saved, "w") as f:
            json.dump(
                {
                    "names": names,
                    "verified": verified,
                    "memory": mem,
                    "values": values,
                    "when": when,
                    "instructions": {
                        build: {"/".join(k): v for k, v in counts.items()} for build, counts in instr.items()
                    },
                },
                f,
            )
    cells, loop_ns = analyse(values)
    text, notes, big = table(cells, loop_ns, mem, verified, names)
    checks, failed = targets(cells, mem, big, instr)
    for impl in ("floor", "z_ira"):
        if verified.get(impl) != "ok":
            checks.append(f"  FAIL  {impl} does what is timed: {verified.get(impl, 'not checked')}")
            failed.append(impl)
    if instr:
        builds = list(instr)
        lines = [
            "",
            "Instructions per operation (callgrind; (Ir(2N) - Ir(N)) / N, timing loop subtracted), "
            "on each interpreter build:",
            "",
        ]
        lines += [f"- ({n}) CPython {build}" for n, build in enumerate(builds, 1)]
        lines += [
            "",
            "| operation | " + " | ".join(f"floor ({n}) | z_ira ({n})" for n in range(1, len(builds) + 1)) + " |",
            "|---|" + "---:|---:|" * len(builds),
        ]
        for row in suite.ROWS:
            cells_ = []
            for counts in instr.values():
                f, z = counts.get((row.key, "floor")), counts.get((row.key, "z_ira"))
                cells_ += [f"{f:.0f}" if f else "—", f"{z:.0f} ({z / f:.2f}x)" if f and z else "—"]
            if any(c != "—" for c in cells_):
                lines.append(f"| {row.label} | " + " | ".join(cells_) + " |")
        text += "\n" + "\n".join(lines)
    header = f"Machine: {machine()}\nRun: {when}"
    report = "\n".join(
        [header, "", "ns per operation (ratio to the floor) +spread (median above minimum)", "", text, ""]
        + notes
        + ["", "Targets:"]
        + checks
    )
    print(report)
    with open(args.markdown, "w") as f:
        f.write(report + "\n")
    if failed:
        log(f"FAIL: {', '.join(failed)}")
        sys.exit(1)


if __name__ == "__main__":
    main()

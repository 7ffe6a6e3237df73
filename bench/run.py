#!/usr/bin/env python3
"""The benchmark driver behind scripts/bench.

Builds a release configuration of both builds (no sanitizers), makes the data under
build/bench-data (kept between runs; remade when its recipe changes), runs every comparison
side by side (the two sides alternating, after a warm-up, with the page cache warm), prints a
table and writes bench/RESULTS.md: machine, date, medians, ratios, system-call counts (strace),
memory, and for each missed goal the profile of the plug-in's side with its kernel share.
Everything in RESULTS.md comes from this run; analysis written by hand lives beside it in
bench/NOTES-<date>.md.

Whole processes are timed with hyperfine, in rounds whose order of commands turns; the
in-process pairs by Google Benchmark natively (repetitions interleaved at random) and by the
program's own alternating timer under Wine and for the growth series.

--compare REV builds revision REV beside this tree (a git worktree in build/compare/) and runs
every comparison of both revisions in the same rounds, printing both revisions' ratios; it
writes no RESULTS.md, nor does --only, which runs some of the comparisons alone. The driver
installs nothing: scripts/bench runs scripts/setup first.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "build", "bench-data")
RESULTS = os.path.join(ROOT, "bench", "RESULTS.md")

# The data: name -> (recipe, arguments of `qvk_bench tree|chain`).
TREES = {
    "tree": ("tree", 200_000, 10_000),  # the main walk: 200,000 files in 10,000 folders
    "walk-1k": ("tree", 990, 10),
    "walk-10k": ("tree", 9_900, 100),
    "walk-100k": ("tree", 99_000, 1_000),
    "walk-1M": ("tree", 990_000, 10_000),
    "flat-1k": ("tree", 1_000, 0),
    "flat-10k": ("tree", 10_000, 0),
    "flat-100k": ("tree", 100_000, 0),
    "flat-1M": ("tree", 1_000_000, 0),
    "chain-8": ("chain", 8),
    "chain-32": ("chain", 32),
    "chain-96": ("chain", 96),
}
BIG_FILE_BYTES = 2 << 30
TOOLS = ["cmake", "ninja", "hyperfine", "strace", "du", "find", "dd", "cp"]


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def output(cmd, stderr=None, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=stderr, text=True,
                          **kw).stdout


def shown(text):
    """A path, or a command, as RESULTS.md shows it: the repository's paths relative to it."""
    if text == ROOT:
        return "."
    return text.replace(ROOT + os.sep, "")


def median(values):
    return statistics.median(values) if values else float("nan")


# ---- Builds ---------------------------------------------------------------------------------
class Build:
    """One revision's release builds: `native` (qvk, QVKFiles, qvk_bench) and `win32`."""

    def __init__(self, label, source, folder):
        self.label, self.source = label, source
        self.native = os.path.join(folder, "bench")
        self.win32 = os.path.join(folder, "bench-win32")
        self.bin = os.path.join(self.native, "bin")
        self.qvk = os.path.join(self.bin, "qvk")
        self.bench = os.path.join(self.bin, "qvk_bench")

    def make(self, wine):
        jobs = str(os.cpu_count() or 2)
        run(["cmake", "-S", self.source, "-B", self.native, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release", "-DQVK_TESTS=OFF", "-DQVK_SANITIZE=OFF",
             "-DQVK_BENCH=ON"], stdout=subprocess.DEVNULL)
        run(["cmake", "--build", self.native, "-j", jobs, "--target", "qvk", "QVKFiles",
             "qvk_bench"], stdout=subprocess.DEVNULL)
        if wine:
            run(["cmake", "-S", self.source, "-B", self.win32, "-G", "Ninja",
                 "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(self.source, "cmake", "mingw-i686.cmake"),
                 "-DCMAKE_BUILD_TYPE=Release", "-DQVK_TESTS=OFF", "-DQVK_BENCH=ON"],
                stdout=subprocess.DEVNULL)
            run(["cmake", "--build", self.win32, "-j", jobs, "--target", "QVKFiles", "qvk_bench"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def compare_build(rev):
    """The build of an earlier revision, in a git worktree under build/compare/."""
    sha = output(["git", "-C", ROOT, "rev-parse", "--short", rev]).strip()
    tree = os.path.join(ROOT, "build", "compare", sha)
    if not os.path.exists(os.path.join(tree, ".git")):
        shutil.rmtree(tree, ignore_errors=True)
        run(["git", "-C", ROOT, "worktree", "add", "--detach", tree, sha],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return Build(sha, tree, os.path.join(tree, "build"))


# ---- Data -----------------------------------------------------------------------------------
def make_data(args, build):
    os.makedirs(DATA, exist_ok=True)
    for name, recipe in TREES.items():
        if args.quick and name.endswith("1M"):
            continue
        path = os.path.join(DATA, name)
        stamp = path + ".made"
        want = " ".join(map(str, recipe))
        if os.path.exists(stamp) and open(stamp).read() == want:
            continue
        log(f"making {name} ({want})")
        shutil.rmtree(path, ignore_errors=True)
        run([build.bench, recipe[0], path] + [str(a) for a in recipe[1:]])
        open(stamp, "w").write(want)
    big = os.path.join(DATA, "big.bin")
    if not args.quick and (not os.path.exists(big) or os.path.getsize(big) != BIG_FILE_BYTES):
        log("making big.bin (2 GiB)")
        chunk = os.urandom(1 << 20)
        with open(big, "wb") as f:
            for _ in range(BIG_FILE_BYTES >> 20):
                f.write(chunk)
    files = os.path.join(DATA, "files-4k")  # the open job's: 10,000 files of 4 KiB
    if not os.path.exists(files + ".made"):
        os.makedirs(files, exist_ok=True)
        for i in range(10_000):
            with open(os.path.join(files, f"f{i}"), "wb") as f:
                f.write(os.urandom(4096))
        open(files + ".made", "w").write("10000 4096")
    os.makedirs(os.path.join(DATA, "win"), exist_ok=True)
    # The pairs' own files, made now rather than in the first timed run, and written back, so
    # that no run meets the writeback of files just made.
    subprocess.run([build.bench, "gbench", "--data", DATA, "--only", "stream,bulk,copy",
                    "--benchmark_filter=^$"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.sync()


def warm(path):
    """Reads a tree's status and a file's bytes once, so that the page cache holds them."""
    if os.path.isdir(path):
        subprocess.run(["du", "-s", "--apparent-size", path], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    else:
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL)


# ---- Timing whole processes -----------------------------------------------------------------
def hyperfine_rounds(commands, rounds, runs, prepare=None):
    """Every command's wall times over `rounds` hyperfine runs, the order of the commands
    turned by one each round and reversed after each full turn, so that every command runs
    after every other: a run may pay for what the one before it left (a copy's freed page
    cache); answers {label: [seconds...]}."""
    times = {label: [] for label, _ in commands}
    n = len(commands)
    for r in range(rounds):
        turn = commands if (r // n) % 2 == 0 else commands[::-1]
        order = turn[r % n:] + turn[:r % n]
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            cmd = ["hyperfine", "--style", "none", "--warmup", "1" if r == 0 else "0",
                   "--runs", str(runs), "--export-json", out.name]
            if prepare:
                cmd += ["--prepare", prepare]
            for label, shell in order:
                cmd += ["-n", label, shell]
            run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for result in json.load(open(out.name))["results"]:
                times[result["command"]] += result["times"]
    return times


def strace_counts(shell):
    """The system calls of one run (strace -c -f): {name: calls}, without the exec."""
    with tempfile.NamedTemporaryFile(suffix=".txt") as out:
        subprocess.run(["strace", "-c", "-f", "-o", out.name, "sh", "-c", shell],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counts = {}
        for line in open(out.name):
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                counts[parts[-1]] = counts.get(parts[-1], 0) + int(parts[3])
    counts.pop("execve", None)
    return counts


def syscall_text(counts):
    keys = ["getdents64", "statx", "newfstatat", "openat", "faccessat2", "close", "fcntl", "read",
            "write", "copy_file_range", "mmap", "munmap", "brk"]
    shown_counts = [f"{k} {counts[k]:,}" for k in keys if counts.get(k)]
    return f"{sum(counts.values()):,} calls: " + ", ".join(shown_counts)


# ---- Whole-process comparisons --------------------------------------------------------------
FIND_LAYER = (
    # find's view under the layer's rules: a link is an entry of its own, of size 0, a folder
    # (not entered) when its target is one and a file otherwise (dangling, a loop); what is
    # neither file nor folder is a file of size 0.
    "find -P {t} -mindepth 1 \\( -type l -xtype d -printf 'd 0\\n' \\) -o "
    "\\( -type l -printf 'f 0\\n' \\) -o \\( -type d -printf 'd 0\\n' \\) -o "
    "\\( -type f -printf 'f %s\\n' \\) -o -printf 'f 0\\n'")


def counts_by_find(tree):
    """Files, folders and bytes by find under the layer's rules."""
    p = subprocess.run(["sh", "-c", FIND_LAYER.format(t=tree)], capture_output=True, text=True)
    files = folders = size = 0
    for line in p.stdout.splitlines():
        kind, _, n = line.partition(" ")
        if kind == "f":
            files += 1
            size += int(n)
        else:
            folders += 1
    return files, folders, size


def counts_by_qvk(build, tree):
    out = json.loads(output([build.qvk, "size", "--json", tree]))
    return out["FilesCount"], out["FolderCount"], int(out["LogicalTotalSize"])


# One row a comparison of whole processes: its kind, what it measures, the plug-in's command,
# the floor's, others shown beside them, and the goal (the largest ratio of the plug-in's time
# to the floor's). {qvk} and {bench} are the build's programs, {data} the data folder; {t} the
# target. `counted` rows check that qvk's counts equal find's; `against` names others that the
# plug-in's time has a goal against too, each a row of its own.
def walk_row(what, target):
    """qvk size against the walk floor on one tree, with du and find beside them."""
    return dict(kind="walk", name=f"qvk size vs the bare walk ({what})", target=target,
                plugin=("qvk size", "{qvk} size {t} >/dev/null"),
                floor=("bare walk", "{bench} statx-walk {t} >/dev/null"),
                others=[("du", "du -s --apparent-size -B1 {t} >/dev/null"),
                        ("find",
                         "find {t} -printf '%s\\n' | awk '{{s+=$1}} END {{print s}}' >/dev/null")],
                goal=1.20, against=[("du", 1.0)], counted=True)


PROCESS_COMPARISONS = [
    walk_row("generated tree, 210,000 entries", "{data}/tree"),
    walk_row("/usr", "/usr"),
    dict(kind="snapshot", name="FileListQVK 100,000 entries vs its passes and block",
         target="{data}/flat-100k",
         plugin=("FileListQVK", "{bench} snapshot {t} >/dev/null"),
         floor=("passes and block", "{bench} snapshot-floor {t} >/dev/null"),
         others=[("find", "find {t} -mindepth 1 -maxdepth 1 -printf '%f %s %T@\\n' >/dev/null"),
                 ("qvk list", "{qvk} list {t} >/dev/null")], goal=1.25),
    dict(kind="copy", name="qvk copy 2 GiB vs dd bs=1M", target="{data}/big.bin", big=True,
         plugin=("qvk copy", "{qvk} copy --force {t} {data}/copy-out.bin >/dev/null"),
         floor=("dd bs=1M", "dd if={t} of={data}/copy-out.bin bs=1M status=none"),
         others=[("cp", "cp {t} {data}/copy-out.bin"),
                 ("dd bs=256K", "dd if={t} of={data}/copy-out.bin bs=256K status=none")],
         goal=1.2,
         prepare="rm -f {data}/copy-out.bin && sync", statistic="paired"),
    dict(kind="open", name="Read(4096) of each of 10,000 files of 4 KiB vs cat",
         target="{data}/files-4k",
         plugin=("open, Read and Close each", "{bench} read-each {t} >/dev/null"),
         floor=("cat", "cat {t}/* >/dev/null"), others=[], goal=1.3),
]


def process_comparison(row, builds, args):
    """Times one whole-process comparison for every build in the same rounds; answers one
    result a build, with the floor's time, the others', the counts and the system calls."""
    target = row["target"].format(data=DATA)
    big = row.get("big")
    if big and (args.quick or not os.path.exists(target)):
        return []
    warm(target)

    def fill(shell, build):
        return shell.format(qvk=build.qvk, bench=build.bench, data=DATA, t=target)

    commands = [(f"{row['plugin'][0]} [{b.label}]", fill(row["plugin"][1], b)) for b in builds]
    commands += [(row["floor"][0], fill(row["floor"][1], builds[0]))]
    commands += [(label, fill(shell, builds[0])) for label, shell in row["others"]]
    prepare = row.get("prepare", "").format(data=DATA) or None
    times = hyperfine_rounds(commands, args.rounds_copy if big else args.rounds_process,
                             1 if big else args.runs, prepare)
    # A run's figure is the median of its runs; of a row whose runs are paired (one run of each
    # command a round), the ratio is the median of the rounds' ratios.
    pick = median
    floor = pick(times[row["floor"][0]])
    others = {label: pick(times[label]) for label, _ in row["others"]}
    calls = {label: strace_counts((prepare + "; " if prepare else "") + shell)
             for label, shell in [commands[0]] + commands[len(builds):]}
    truth = counts_by_find(target) if row.get("counted") else None
    results = []
    for b, (label, _) in zip(builds, commands):
        counts = counts_by_qvk(b, target) if truth else None
        paired = {}
        if row.get("statistic") == "paired":
            paired["ratio"] = median([p / f for p, f in zip(times[label], times[row["floor"][0]])])
        for other, goal in row.get("against", []):
            results.append(dict(
                kind=row["kind"], name=row["name"].replace("the bare walk", other), build=b.label,
                plugin=pick(times[label]), floor=others[other], unit="s", limit=goal,
                runs=len(times[label]), statistic="median", others={}, counts=counts,
                truth=truth, check="" if counts == truth else f"qvk counted {counts}, find {truth}",
                calls={}, target=target))
        results.append(dict(**paired,
            kind=row["kind"], name=row["name"], build=b.label, plugin=pick(times[label]),
            floor=floor, unit="s", limit=row["goal"], runs=len(times[label]),
            statistic=row.get("statistic", "median"),
            least=(min(times[label]), min(times[row["floor"][0]])),
            others=others, counts=counts, truth=truth,
            check="" if counts == truth else f"qvk counted {counts}, find {truth}",
            calls={row["plugin"][0]: calls.get(commands[0][0]), **{
                l: calls.get(l) for l in [row["floor"][0]] + list(others)}},
            target=target))
    if os.path.exists(os.path.join(DATA, "copy-out.bin")):
        os.remove(os.path.join(DATA, "copy-out.bin"))
    return results


# ---- In-process pairs -----------------------------------------------------------------------
# One row a run of qvk_bench: the groups it builds, the timer, the build it runs in, the state
# of the allocator and any flags. Each pair it prints carries its own kind and goal.
# `goals`: the kinds of pair whose goals hold in that run (the floors allocate as the DLL must,
# so under Wine the bulk pairs' floor meets Wine's GlobalAlloc too; watched calls have none).
PAIR_RUNS = [
    dict(groups="stream,bulk,copy,open", timer="gbench", system="native", state="fresh",
         goals={"call", "bulk", "copy", "open"}),
    dict(groups="bulk,copy", timer="gbench", system="native", state="after large allocations",
         flags=["--after-large-allocations"], goals={"bulk", "copy"}),
    dict(groups="walk", timer="gbench", system="native", state="", goals={"walk"}),
    dict(groups="stream,walk", timer="pairs", system="native", state="", watched=True,
         goals=set()),
    dict(groups="stream,bulk,walk", timer="pairs", system="wine", state="",
         goals={"call", "bulk", "walk"}),
    dict(groups="growth", timer="pairs", system="native", state="", growth=True,
         goals={"snapshot"}),
]


def pairs_of(run_row, build, args):
    gbench = [f"--benchmark_repetitions={args.repetitions}",
              "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.1",
              "--benchmark_report_aggregates_only=true", "--benchmark_color=false"]
    flags = list(run_row.get("flags", []))
    if run_row.get("watched"):
        flags.append("--watched")
    if run_row["system"] == "wine":
        if args.no_wine or not os.path.exists(os.path.join(build.win32, "bin", "qvk_bench.exe")):
            return []
        win = lambda p: "Z:" + p.replace("/", "\\")
        cmd = [os.path.join(build.win32, "wine-run"), os.path.join(build.win32, "bin", "qvk_bench.exe"),
               "pairs", "--data", win(os.path.join(DATA, "win")), "--tree",
               win(os.path.join(DATA, "walk-10k")), "--only", run_row["groups"],
               "--rounds", str(args.rounds)]
    else:
        cmd = [build.bench, run_row["timer"], "--data", DATA, "--tree", os.path.join(DATA, "tree"),
               "--only", run_row["groups"]] + flags
        if run_row["timer"] == "gbench":
            cmd += gbench
        else:
            cmd += ["--rounds", str(args.rounds)] + (["--budget", "20"] if run_row.get("growth") else [])
    p = subprocess.run(cmd, capture_output=True, text=True)
    found = [json.loads(line) for line in p.stdout.splitlines() if line.startswith("{")]
    if p.returncode != 0 and not found:
        log(f"   {' '.join(cmd[:3])} failed: {p.stderr.strip()[-300:]}")
    return found


def pair_result(run_row, build, p):
    system = "Wine" if run_row["system"] == "wine" else "native"
    watched = run_row.get("watched")
    kind = "host" if watched else p.get("kind", "")
    if watched:
        name = p["pair"] + " with the host watching (as in the tests)"
    else:
        name = p["pair"] + f" ({system}" + (f", {run_row['state']}" if run_row["state"] else "") + ")"
    return dict(kind=kind, name=name, build=build.label, plugin=p["plugin_ns"], floor=p["floor_ns"],
                unit={"call": "ns/call", "byte": "ns/byte", "entry": "ns/entry",
                      "file": "ns/file"}[p["unit"]],
                limit=p["limit"] if p.get("kind") in run_row["goals"] else 0,
                check=p.get("check", ""), method=p["method"], system=run_row["system"],
                pair=p["pair"], state=run_row["state"])


def pair_comparisons(builds, args):
    """Every run of PAIR_RUNS for each build, the builds taking turns run by run."""
    results = []
    for run_row in PAIR_RUNS:
        groups = [g for g in run_row["groups"].split(",") if not args.only or g in args.only]
        if not groups:
            continue
        run_row = dict(run_row, groups=",".join(groups))
        if run_row.get("growth"):
            for tree in TREES:
                if tree.startswith(("walk-", "flat-")) and os.path.exists(os.path.join(DATA, tree)):
                    warm(os.path.join(DATA, tree))
        else:
            warm(os.path.join(DATA, "tree"))
        log(f"   {run_row['groups']} ({run_row['system']}, {run_row['timer']}"
            f"{', ' + run_row['state'] if run_row['state'] else ''})")
        for build in builds:
            results += [pair_result(run_row, build, p) for p in pairs_of(run_row, build, args)]
    return results


def memory_figures(build):
    out = output([build.bench, "memory", "--data", DATA])
    return [json.loads(line) for line in out.splitlines() if line.startswith("{")]


# ---- Profiles -------------------------------------------------------------------------------
# The command whose profile explains a missed goal of each kind.
PROFILES = {
    "walk": ("qvk size of the generated tree", "{qvk} size {data}/tree >/dev/null"),
    "snapshot": ("FileListQVK of 100,000 entries", "{bench} snapshot {data}/flat-100k >/dev/null"),
    "call": ("the per-call pairs, both sides",
             "{bench} pairs --data {data} --only stream --rounds 3 >/dev/null"),
    "bulk": ("the bulk pairs, both sides",
             "{bench} pairs --data {data} --only bulk --rounds 3 >/dev/null"),
    "copy": ("the copy pair, both sides",
             "{bench} pairs --data {data} --only copy --rounds 3 >/dev/null"),
}


def profile(kind, build):
    """perf record of the command for `kind`: the share of each object (the kernel's share among
    them) and the hottest functions; empty when perf cannot record here."""
    label, shell = PROFILES[kind]
    shell = shell.format(qvk=build.qvk, bench=build.bench, data=DATA)
    if not shutil.which("perf"):
        return ""
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "perf.data")
        p = subprocess.run(["perf", "record", "-g", "-o", data, "sh", "-c", shell],
                           capture_output=True, text=True)
        if p.returncode != 0:
            return ""
        report = lambda sort: output(["perf", "report", "-i", data, "--no-children", "-g", "none",
                                      "--sort", sort, "--stdio"], stderr=subprocess.DEVNULL)
        rows = lambda text: [l.rstrip()[:140] for l in text.splitlines()
                             if "%" in l and not l.startswith("#")]
        by_dso, by_symbol = rows(report("dso")), rows(report("dso,symbol"))
        kernel = sum(float(l.split("%")[0]) for l in by_dso if "[kernel" in l)
        return (f"perf record -g of {label} (`{shown(shell)}`): {kernel:.1f} % of the samples in "
                f"the kernel.\n\n```\n" + "\n".join(by_dso[:8] + [""] + by_symbol[:30]) + "\n```\n")


# ---- Reporting ------------------------------------------------------------------------------
def fmt_time(value, unit):
    if unit == "s":
        return f"{value:.3f} s"
    if value >= 1000:
        return f"{value / 1000:.2f} µs"
    return f"{value:.1f} ns" if value >= 1 else f"{value:.3f} ns"


def ratio(r):
    if "ratio" in r:
        return r["ratio"]
    return r["plugin"] / r["floor"] if r["floor"] else float("nan")


def verdict(r):
    if not r.get("limit"):
        return "-"
    return "met" if ratio(r) <= r["limit"] and not r.get("check") else "MISSED"


def notes_of(r):
    parts = []
    if r["unit"] == "ns/byte" and r["plugin"] > 0:
        parts.append(f"{1 / r['plugin']:.2f} vs {1 / r['floor']:.2f} GB/s")
    for label, seconds in r.get("others", {}).items():
        parts.append(f"{label} {seconds:.3f} s ({seconds / r['floor']:.3f} × the floor)")
    if r.get("check"):
        parts.append("CHECK: " + r["check"])
    return "; ".join(parts)


def table(results):
    lines = ["| kind | comparison | plug-in | floor | ratio | goal | result | notes |",
             "|---|---|---|---|---|---|---|---|"]
    for r in results:
        goal = f"≤ {r['limit']:.2f}" if r.get("limit") else "-"
        lines.append(f"| {r['kind']} | {r['name']} | {fmt_time(r['plugin'], r['unit'])} | "
                     f"{fmt_time(r['floor'], r['unit'])} | {ratio(r):.3f} | {goal} | {verdict(r)} | "
                     f"{notes_of(r)} |")
    return lines


def details(r):
    if r.get("statistic") == "paired":
        text = (f"**{r['name']}** (`{shown(r['target'])}`), medians of {r['runs']} runs each, "
                f"one of each a round; the ratio the median of the rounds' ratios "
                f"(least {r['least'][0]:.3f} s and {r['least'][1]:.3f} s).")
    else:
        text = f"**{r['name']}** (`{shown(r['target'])}`), medians of {r['runs']} runs each."
    if r.get("counts"):
        c, t = r["counts"], r["truth"]
        text += (f"  \nCounts: qvk {c[0]:,} files, {c[1]:,} folders, {c[2]:,} bytes; find under "
                 f"the layer's rules {t[0]:,} files, {t[1]:,} folders, {t[2]:,} bytes: "
                 f"{'equal' if c == t else 'DIFFERENT'}.")
    calls = "; ".join(f"{label} {syscall_text(c)}" for label, c in r["calls"].items() if c)
    return text + f"  \nSystem calls (strace -c -f): {calls}."


def machine_text():
    cpu = "unknown"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = int(open("/proc/meminfo").readline().split()[1]) // 1024 // 1024
    fs = output(["df", "-T", DATA]).splitlines()[-1].split()[1]
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    load = open("/proc/loadavg").read().split()[0]
    return (f"{cpu}, {os.cpu_count()} cores, {mem} GiB; Linux {platform.release()}; data on {fs}; "
            f"{wine or 'no wine'}; load average {load} at the start")


def revision():
    """This tree's revision as the run begins, and whether tracked files other than the
    results themselves differ from it."""
    rev = output(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"]).strip()
    dirty = output(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no", "--", ".",
                    ":(exclude)bench/RESULTS.md"]).strip()
    return rev + (" with changes not committed" if dirty else "")


def results_head(started, machine, rev, args):
    """RESULTS.md up to its tables: what wrote it, on what, how it timed, against which floors."""
    now = datetime.datetime.now(datetime.timezone.utc)
    return [
        "# Benchmarks",
        "",
        "Written by `scripts/bench`; do not edit by hand: every figure here comes from the run "
        "that wrote it (analysis by hand is in the dated `NOTES-*.md` beside it). Every figure "
        "is a median but the whole-process copy's (see the method); the ratio is the plug-in's "
        "time over the floor's (the tool or the plain system calls it is compared with), so "
        "below 1 is faster; a goal is the largest ratio allowed.",
        "",
        f"- Revision: {rev}",
        f"- Machine: {machine}",
        f"- Date: {now:%Y-%m-%d %H:%M} UTC; total run time {time.time() - started:.0f} s"
        f"{' (quick run)' if args.quick else ''}",
        "- Method: whole processes with hyperfine in rounds whose command order turns (and "
        "is reversed after each full turn, so that every command runs after every other), "
        f"{args.rounds_process} rounds of {args.runs} runs after a warm-up run (the copy "
        f"{args.rounds_copy} rounds of 1, each run after the target's removal and a sync, so that "
        "none waits on the writeback of the one before, and its ratio the median of the rounds' "
        "ratios); in-process pairs natively with Google Benchmark, "
        f"each side a benchmark, {args.repetitions} repetitions of 0.1 s interleaved at random "
        "(`--benchmark_enable_random_interleaving`); under Wine and for the growth series with "
        f"the program's own timer: both sides warmed up, then up to {args.rounds} rounds "
        "alternating AB, BA, ... Page cache warm throughout (each tree and file read first).",
        "- Floors, each the least the work asks for: the walk's, a bare walker (getdents64 and "
        "one statx an entry, folders opened by descriptor with O_NOFOLLOW, no empty last batch "
        "on ext4; FindFirstFileA/FindNextFileA under Wine); the file list's, what the snapshot's "
        "design makes it of: a pass over the folder by the same calls counting the entries, one "
        "fresh zero-filled block of 840-byte records for them and ten more (calloc natively), "
        "and a second pass filling a record for each (flags, lengths, dates, the name as the "
        "system gives it); a Read's and a ReadBlock's, a fresh "
        "zero-filled block (calloc natively, GlobalAlloc(GMEM_ZEROINIT) under Wine, as the DLL "
        "must), the read into it and the host's string made of the bytes (for ReadBlock the host's "
        "new memory block, zero-filled, and the copy into it), which every caller of the host "
        "pays; the per-call pairs', read(2) and "
        "write(2) (ReadFile, WriteFile) of the same width into a kept page-aligned buffer; the "
        "copy's, dd bs=1M (the in-process copy pair has no goal: it shows what a ReadBlock's passes "
        "cost above read(2) and write(2)); the open pairs', open(2) and close(2) (and a read(2) "
        "of 4 KiB), and as whole processes cat of the same files.",
        "- Allocator states: the bulk and copy pairs run twice natively, in a fresh process "
        "(`fresh`) and in one that first made and freed blocks of 1, 4 and 16 MiB through the C "
        "library (`after large allocations`: glibc then serves large requests from its heap).",
        "- In-process calls go through the members the plug-in registered, found once in the "
        "host's tables, as a compiled host program calls them; the host does not watch the "
        "plug-in's Windows calls there, as the real host does not (the rows of kind `host` "
        "show the cost of watching, as the tests do). `qvk` is the command-line host as "
        "shipped.",
        "",
    ]


def memory_section(memory):
    """The memory figures' table."""
    text = ["## Memory", "",
            "GlobalAlloc peak is the most bytes the plug-in held from GlobalAlloc at once; RSS "
            "growth is the process's peak resident set over its size before the call "
            "(Linux, /proc/self/status VmHWM after a reset of the mark).", "",
            "| what | case | entries | depth | GlobalAlloc peak | searches open | RSS growth | note |",
            "|---|---|---|---|---|---|---|---|"]
    for m in memory:
        note = ""
        if m["memory"] == "snapshot" and m["entries"]:
            note = f"{m['global_peak'] / (m['entries'] + 10):.1f} bytes a record over Capacity + 10"
        if m["memory"] == "read":
            note = f"{m['rss_growth'] / m['entries']:.2f} × count"
        text.append(f"| {m['memory']} | {m['case']} | {m['entries']:,.0f} | {m['depth']:.0f} | "
                    f"{m['global_peak']:,} | {m['searches_peak']} | {m['rss_growth']:,} | {note} |")
    return text + [""]


def write_results(results, memory, profiles, started, machine, rev, args):
    processes = [r for r in results if r["unit"] == "s"]
    text = results_head(started, machine, rev, args) + ["## Results", ""] + table(results)
    text += ["", "## Whole processes", ""] + [details(r) + "\n" for r in processes]
    if memory:
        text += memory_section(memory)
    if profiles:
        text += ["## Profiles of missed goals", ""] + profiles
    open(RESULTS, "w").write("\n".join(text) + "\n")


def compare_table(results, builds):
    """Both revisions' ratios, row by row."""
    this, other = builds[0].label, builds[1].label
    by = {}
    for r in results:  # by name: an earlier revision may not give its pairs a kind
        by.setdefault(r["name"], {})[r["build"]] = r
    lines = [f"| kind | comparison | goal | ratio {this} | ratio {other} | plug-in {this} | "
             f"plug-in {other} |", "|---|---|---|---|---|---|---|"]
    for name, pair in by.items():
        a, b = pair.get(this), pair.get(other)
        kind = (a or b)["kind"]
        goal = f"≤ {a['limit']:.2f}" if a and a.get("limit") else "-"
        cell = lambda r: f"{ratio(r):.3f}" if r else "-"
        time_cell = lambda r: fmt_time(r["plugin"], r["unit"]) if r else "-"
        lines.append(f"| {kind} | {name} | {goal} | {cell(a)} | {cell(b)} | {time_cell(a)} | "
                     f"{time_cell(b)} |")
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--quick", action="store_true", help="no 1,000,000-entry trees, no 2 GiB copy")
    ap.add_argument("--no-wine", action="store_true", help="skip the Windows build's figures")
    ap.add_argument("--no-build", action="store_true", help="use the builds as they are")
    ap.add_argument("--compare", metavar="REV", help="also build REV and show both revisions")
    ap.add_argument("--only", metavar="GROUPS", type=lambda text: set(text.split(",")),
                    help="only these, comma-separated: the whole processes' kinds (walk, "
                         "snapshot, copy) and qvk_bench's groups (stream, bulk, copy, walk, "
                         "growth)")
    ap.add_argument("--rounds", type=int, default=11, help="rounds of the self-timer")
    ap.add_argument("--rounds-process", type=int, default=5, help="hyperfine rounds")
    ap.add_argument("--runs", type=int, default=3, help="runs of each command a round")
    ap.add_argument("--rounds-copy", type=int, default=11, help="hyperfine rounds of the copy")
    ap.add_argument("--repetitions", type=int, default=31,
                    help="Google Benchmark repetitions (of 0.1 s each)")
    args = ap.parse_args()
    missing = [t for t in TOOLS + ([] if args.no_wine else ["wine"]) if not shutil.which(t)]
    if missing:
        sys.exit(f"bench: missing {', '.join(missing)}: run scripts/setup (as root) first")
    started = time.time()
    rev = revision()
    machine = machine_text() if os.path.exists(DATA) else None
    builds = [Build("this", ROOT, os.path.join(ROOT, "build"))]
    if args.compare:
        builds.append(compare_build(args.compare))
    if not args.no_build:
        for b in builds:
            log(f"building {b.label} (release, no sanitizers)")
            b.make(not args.no_wine)
    make_data(args, builds[0])
    machine = machine or machine_text()

    results = []
    log("whole processes: walk, snapshot, copy")
    for row in PROCESS_COMPARISONS:
        if args.only and row["kind"] not in args.only:
            continue
        log(f"   {row['name']}")
        results += process_comparison(row, builds, args)
    log("in-process pairs")
    results += pair_comparisons(builds, args)

    if args.compare or args.only:
        print("\n".join(compare_table(results, builds) if args.compare else table(results)))
        print(f"\n({time.time() - started:.0f} s; no RESULTS.md written)")
        return
    log("memory")
    memory = memory_figures(builds[0])
    log("profiles of missed goals")
    profiles, seen = [], set()
    for r in results:
        if verdict(r) == "MISSED" and r["kind"] in PROFILES and r["kind"] not in seen:
            seen.add(r["kind"])
            text = profile(r["kind"], builds[0])
            if text:
                profiles.append(text)
    write_results(results, memory, profiles, started, machine, rev, args)
    print("\n".join(table(results)))
    print(f"\nwritten: {shown(RESULTS)} ({time.time() - started:.0f} s)")


if __name__ == "__main__":
    main()

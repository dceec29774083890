#!/usr/bin/env python3
"""The benchmark: letsel beside the cost of copying the same file.

    python3 bench/run_bench.py [--sizes 10000,100000,1000000,10000000] [--runs 5]
                               [--tmpfs DIR] [--disk DIR] [--build DIR] [--out FILE]
                               [--before LETSEL]

Builds letsel and the log generator (Release, into build-bench/), generates a log
of each size (CR LF throughout), an LF-only log and a log with lone CRs of the
same size, and measures on these files with the inputs in the page cache:

  in a memory file system (tmpfs): cp of each log; letsel per band, letsel -A and
  letsel with six key specifiers on the CR LF log; letsel with six key specifiers
  on the LF-only log and on the log with lone CRs; and an awk program that writes
  one fixed column of every line with CR LF line ends;
  on a disk file system: dd bs=1M conv=fsync of the log, a safe replacement of
  the log with a backup kept (bench/safe_replace: a new file, its sync, two
  renames and the directory's sync, the file protocol without any other work),
  letsel per band and -A. The safe replacement runs in tmpfs too.

--before names another letsel program, measured beside it in the
same rounds ("[before]"), for the figures of a change.

Each measurement is run several times, the cases taking turns round by round, so
that the load of the machine falls on all of them alike. Every letsel run starts
from a fresh copy of the log with no backup; the copy is not timed, and on disk it
is synced before the run. Reported: median wall time, median CPU time (user +
system), throughput, peak resident memory of the process (getrusage), bytes per
data line above a run on a log with no data line, and the ratios against the
floors (cp of the same log in tmpfs, synced dd on disk) and against awk; at 10^6
lines the targets, and with 10^7 lines as well the growth of time and memory per
line. The figures and the machine go to bench/RESULTS.md; a section "## Where the
time goes" already in that file is kept as it is.
"""
import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIX_KEYS = '-RC"CLC#C$C1C2'
AWK_PROGRAM = r'''BEGIN { ORS = "\r\n" }
{
  line = $0
  sub(/\r$/, "", line)
  if (substr(line, 1, 1) != "m") line = substr(line, 1, 56) " " substr(line, 58)
  print line
}
'''
KEPT_SECTION = "## Where the time goes"


def sh(args, **kw):
    subprocess.run(args, check=True, **kw)


RUN_TIMED = None  # the built bench/run_timed


def timed(args, cwd=None, stdout=subprocess.DEVNULL, env=None):
    """Wall seconds, CPU seconds and peak RSS in KiB of one run of args, as
    run_timed measures them (so that this script's own memory is not counted);
    env, when given, is set on top of this script's environment."""
    full_env = None if env is None else {**os.environ, **env}
    proc = subprocess.run([RUN_TIMED] + args, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE, env=full_env)
    err = proc.stderr.decode(errors="replace")
    last = err.rstrip("\n").rsplit("\n", 1)[-1]
    if proc.returncode != 0 or not last.startswith("run_timed: "):
        sys.exit(f"{' '.join(args)} failed ({proc.returncode}): {err}")
    wall, cpu, rss, _ = last.split()[1:]
    return float(wall), float(cpu), int(rss)


def fs_type(path):
    """The type of the file system path lies on, from the mount table."""
    path = os.path.realpath(path)
    best, kind, device = "", "?", "?"
    with open("/proc/mounts") as mounts:
        for entry in mounts:
            dev, point, fstype = entry.split()[:3]
            if (path == point or path.startswith(point.rstrip("/") + "/")) and len(point) >= len(best):
                best, kind, device = point, fstype, dev
    return kind, device


def block_device_kind(device):
    name = os.path.basename(device)
    if name.startswith("vd"):
        return "virtio block device"
    if name.startswith("nvme"):
        return "NVMe device"
    if name.startswith("sd"):
        return "SCSI/SATA device"
    if name.startswith("loop"):
        return "loop device (a file of the root file system)"
    return "block device"


def machine():
    model = platform.processor() or "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    family = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
    fam = [l.split(":", 1)[1].strip() for l in family.splitlines() if l.startswith(("CPU family", "Model:"))]
    caches = [l.split(":", 1)[1].strip() for l in family.splitlines() if l.startswith(("L2 cache", "L3 cache"))]
    with open("/proc/meminfo") as f:
        mem_kib = int(f.readline().split()[1])
    compiler = subprocess.run(["c++", "--version"], capture_output=True, text=True).stdout.splitlines()[0]
    return {
        "cpu": f"{model} (family {fam[0]}, model {fam[1]})" if len(fam) == 2 else model,
        "cores": os.cpu_count(),
        "caches": ", ".join(f"L{i + 2} {c}" for i, c in enumerate(caches)),
        "memory": f"{mem_kib / 1024 / 1024:.1f} GiB",
        "kernel": platform.release(),
        "compiler": compiler,
    }


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.letsel = os.path.join(self.build, "letsel")
        self.make_log = os.path.join(self.build, "bench", "make_log")
        self.safe_replace = os.path.join(self.build, "bench", "safe_replace")
        global RUN_TIMED
        RUN_TIMED = os.path.join(self.build, "bench", "run_timed")
        # The programs each letsel case is measured with: (row suffix, program, environment).
        self.variants = [("", self.letsel, None)]
        if args.before:
            self.variants.append((" [before]", os.path.abspath(args.before), None))
        self.mem = os.path.join(os.path.abspath(args.tmpfs), f"letsel-bench-{os.getpid()}")
        self.disk = os.path.join(os.path.abspath(args.disk), f"letsel-bench-{os.getpid()}")
        self.rows = {}  # size -> list of (place, what, wall, cpu, rss, bytes)

    def prepare(self):
        sh(["cmake", "-S", TOP, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release", "-DLETSEL_TESTS=OFF"],
           stdout=subprocess.DEVNULL)
        sh(["cmake", "--build", self.build, "-j", str(min(6, os.cpu_count() or 2))], stdout=subprocess.DEVNULL)
        for d in (self.mem, self.disk):
            os.makedirs(d)
        with open(os.path.join(self.mem, "fixed_column.awk"), "w") as f:
            f.write(AWK_PROGRAM)

    def micro(self):
        """The allocation micro-benchmark's table, or None when it was not built."""
        exe = os.path.join(self.build, "bench", "alloc_bench")
        if not os.path.exists(exe):
            return None
        proc = subprocess.run([exe, "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true"],
                              capture_output=True, text=True, check=True)
        print(proc.stdout, flush=True)
        return proc.stdout

    def cleanup(self):
        for d in (self.mem, self.disk):
            shutil.rmtree(d, ignore_errors=True)

    def alternating(self, runs, cases):
        """Runs every case once per round, runs rounds; per case the median wall and
        CPU time and the largest peak RSS. A case is (key, before, args, cwd, stdout,
        env)."""
        results = {case[0]: ([], [], []) for case in cases}
        for _ in range(runs):
            for key, before, args, cwd, stdout, env in cases:
                before()
                if callable(stdout):
                    with stdout() as out:
                        w, c, r = timed(args, cwd, out, env)
                else:
                    w, c, r = timed(args, cwd, stdout, env)
                walls, cpus, rsss = results[key]
                walls.append(w)
                cpus.append(c)
                rsss.append(r)
        return {key: (statistics.median(w), statistics.median(c), max(r)) for key, (w, c, r) in results.items()}

    def fresh_log(self, directory, source, sync):
        def before():
            for name in ("LOG.TXT", "$OG.TXT", "LETSEL$$.$T$", "LOG.TXT.new"):
                try:
                    os.unlink(os.path.join(directory, name))
                except FileNotFoundError:
                    pass
            shutil.copyfile(source, os.path.join(directory, "LOG.TXT"))
            if sync:
                os.sync()
        return before

    def removing(self, path, sync=False):
        def before():
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            if sync:
                os.sync()
        return before

    def measure(self, size, runs):
        inputs = {  # name -> (make_log options, tmpfs path)
            "": ([], os.path.join(self.mem, "input.txt")),
            "LF-only log": (["--lf"], os.path.join(self.mem, "input-lf.txt")),
            "lone CRs": (["--lone-cr"], os.path.join(self.mem, "input-cr.txt")),
        }
        for options, path in inputs.values():
            with open(path, "wb") as out:
                sh([self.make_log, str(size)] + options, stdout=out)
        mem_in = inputs[""][1]
        disk_in = os.path.join(self.disk, "input.txt")
        shutil.copyfile(mem_in, disk_in)
        os.sync()
        for path in [p for _, p in inputs.values()] + [disk_in]:
            with open(path, "rb") as f:  # the page cache holds every input from here on
                while f.read(1 << 20):
                    pass

        # (place, what, input, floor): floor names the row the ratio is taken against.
        cases, shape = [], []

        def case(place, what, source, floor, before, args, cwd=None, stdout=subprocess.DEVNULL, env=None):
            cases.append(((place, what), before, args, cwd, stdout, env))
            shape.append((place, what, source, floor))

        def letsel_case(place, what, source, floor, before, options, cwd):
            """One case per way of reading: the program as built, and the others asked for."""
            for suffix, exe, env in self.variants:
                case(place, what + suffix, source, floor, before, [exe, "LOG.TXT"] + options, cwd=cwd, env=env)

        copies = {}
        for name, (_, path) in inputs.items():
            what = "cp" if name == "" else f"cp ({name})"
            copies[name] = what
            out = os.path.join(self.mem, f"copy-{len(copies)}.txt")
            case("tmpfs", what, path, None, self.removing(out), ["cp", path, out])
        case("tmpfs", "safe replacement", mem_in, "cp", self.fresh_log(self.mem, mem_in, False),
             [self.safe_replace, "LOG.TXT"], cwd=self.mem)
        for what, opts in (("letsel", []), ("letsel -A", ["-A"]), ("letsel six keys", [SIX_KEYS])):
            letsel_case("tmpfs", what, mem_in, "cp", self.fresh_log(self.mem, mem_in, False), opts, self.mem)
        for name in ("LF-only log", "lone CRs"):
            path = inputs[name][1]
            letsel_case("tmpfs", f"letsel six keys ({name})", path, copies[name],
                        self.fresh_log(self.mem, path, False), [SIX_KEYS], self.mem)
        awk_out = os.path.join(self.mem, "awk.txt")
        case("tmpfs", "awk", mem_in, "letsel", self.removing(awk_out),
             ["awk", "-f", os.path.join(self.mem, "fixed_column.awk"), mem_in], stdout=lambda: open(awk_out, "wb"))
        disk_out = os.path.join(self.disk, "copy.txt")
        case("disk", "dd conv=fsync", disk_in, None, self.removing(disk_out, sync=True),
             ["dd", f"if={disk_in}", f"of={disk_out}", "bs=1M", "conv=fsync", "status=none"])
        case("disk", "safe replacement", disk_in, "dd conv=fsync", self.fresh_log(self.disk, disk_in, True),
             [self.safe_replace, "LOG.TXT"], cwd=self.disk)
        for what, opts in (("letsel", []), ("letsel -A", ["-A"])):
            letsel_case("disk", what, disk_in, "dd conv=fsync", self.fresh_log(self.disk, disk_in, True), opts,
                        self.disk)

        results = self.alternating(runs, cases)
        rows = []
        for place, what, source, floor in shape:
            w, c, r = results[(place, what)]
            rows.append((place, what, w, c, r, os.path.getsize(source), floor))
            print(f"  {size:>9} {place:5} {what:32} wall {w * 1000:9.1f} ms  cpu {c * 1000:9.1f} ms  "
                  f"rss {r:8} KiB", flush=True)
        for p in [p for _, p in inputs.values()] + [disk_in, awk_out, disk_out]:
            if os.path.exists(p):
                os.unlink(p)
        for n in range(1, len(copies) + 1):
            os.unlink(os.path.join(self.mem, f"copy-{n}.txt"))
        self.rows[size] = rows

    def empty_baseline(self):
        """Peak RSS of a run on a log with no data line, per option set."""
        source = os.path.join(self.mem, "empty.txt")
        with open(source, "wb") as out:
            sh([self.make_log, "0"], stdout=out)
        cases = [(what, self.fresh_log(self.mem, source, False), [self.letsel, "LOG.TXT"] + opts, self.mem,
                  subprocess.DEVNULL, None)
                 for what, opts in (("letsel", []), ("letsel -A", ["-A"]), ("letsel six keys", [SIX_KEYS]))]
        base = {what: r for what, (_, _, r) in self.alternating(3, cases).items()}
        os.unlink(source)
        return base


def baseline_of(base, what):
    """The empty-log peak RSS that a row of what is measured against."""
    what = what.split(" [")[0]
    return base["letsel six keys" if what.startswith("letsel six keys") else what]


def find(rows, place, what):
    for r in rows:
        if r[0] == place and r[1] == what:
            return r
    raise KeyError((place, what))


def report(bench, base, info, started, micro):
    sizes = sorted(bench.rows)
    out = []
    out.append("# Benchmark results\n")
    options = "" if bench.args.sizes == DEFAULT_SIZES else " --sizes " + bench.args.sizes
    if bench.args.before:
        options += " --before LETSEL"
    out.append(f"Run {started:%Y-%m-%d %H:%M} UTC with `python3 bench/run_bench.py{options}`"
               f", medians of {bench.args.runs} alternating runs ({bench.args.big_runs} at 10^7 lines).\n")
    out.append("## Machine\n")
    out.append(f"- CPU: {info['cpu']}, {info['cores']} cores, {info['caches']}")
    out.append(f"- Memory: {info['memory']}")
    out.append(f"- Kernel: Linux {info['kernel']}")
    out.append(f"- Memory file system: {bench.mem_fs}; disk file system: {bench.disk_fs}")
    out.append(f"- Compiler: {info['compiler']}, CMake Release build")
    out.append(f"- Load average (1 min) at the start and the end of the run: {bench.load_start:.1f}, "
               f"{bench.load_end:.1f} (the benchmark itself accounts for about 1; the rest is other work competing for the cores and memory)")
    out.append("- Input: `make_log N` (narrow layout, CR LF, the generator's band mix: 7 and 14 MHz "
               "a quarter each, the largest band 25 % of the lines); `make_log N --lf` for the LF-only log "
               "and `make_log N --lone-cr` for the log with lone CRs\n")
    out.append("Wall and CPU are medians in milliseconds; MB/s is the log's size over the wall time; "
               "RSS is the largest peak resident set of the runs, in KiB. Ratio: letsel over the floor "
               "of its file system (cp of the same log in tmpfs, synced dd on disk); for awk, awk over "
               "letsel per band. The safe replacement is bench/safe_replace: a copy into a new file, its "
               "sync, the log renamed to its backup name and the copy to the log's, the directory synced."
               + (" Rows marked [before] are of the program before the change." if bench.args.before else "")
               + "\n")
    out.append(f"Peak RSS on a log with no data line: {base['letsel']} KiB per band, {base['letsel -A']} KiB "
               f"with -A, {base['letsel six keys']} KiB with six keys.\n")
    for size in sizes:
        rows = bench.rows[size]
        nbytes = find(rows, "tmpfs", "cp")[5]
        out.append(f"## {size:,} lines ({nbytes / 1e6:.1f} MB)\n")
        out.append("| file system | program | wall ms | CPU ms | MB/s | peak RSS KiB | B/line over empty | ratio |")
        out.append("|---|---|---:|---:|---:|---:|---:|---:|")
        for place, what, wall, cpu, rss, size_bytes, floor in rows:
            per_line = ""
            ratio = ""
            if what.startswith("letsel"):
                per_line = f"{(rss - baseline_of(base, what)) * 1024 / size:.1f}"
            if floor is not None:
                ratio = f"{wall / find(rows, place if what != 'awk' else 'tmpfs', floor)[2]:.2f}"
            out.append(f"| {place} | {what} | {wall * 1000:.1f} | {cpu * 1000:.1f} | {size_bytes / wall / 1e6:.0f} | "
                       f"{rss} | {per_line} | {ratio} |")
        out.append("")

    out.append("## Targets at 10^6 lines\n")
    if 1000000 in bench.rows:
        rows = bench.rows[1000000]
        checks = []

        def check(name, value, limit, higher_is_better=False):
            met = value >= limit if higher_is_better else value <= limit
            margin = (value / limit) if higher_is_better else (limit / value)
            if met:
                verdict = f"met, {margin:.2f}× margin"
            elif higher_is_better:
                verdict = f"NOT met: {value / limit:.2f}× of the limit"
            else:
                verdict = f"NOT met: {value / limit:.2f}× the limit"
            checks.append(f"| {name} | {value:.2f} | {'≥' if higher_is_better else '≤'} {limit} | {verdict} |")

        def ratio(place, what):
            r = find(rows, place, what)
            return r[2] / find(rows, place, r[6])[2]

        for what in ("letsel", "letsel -A"):
            check(f"tmpfs wall, {what} / cp", ratio("tmpfs", what), 1.3)
        check("tmpfs wall, letsel six keys / cp", ratio("tmpfs", "letsel six keys"), 1.5)
        for what in ("letsel six keys (LF-only log)", "letsel six keys (lone CRs)"):
            check(f"tmpfs wall, {what} / cp of the same log", ratio("tmpfs", what), 2.0)
        safe = find(rows, "disk", "safe replacement")[2]
        for what in ("letsel", "letsel -A"):
            check(f"disk wall, {what} / dd conv=fsync", ratio("disk", what), 1.4)
            check(f"disk wall, {what} / safe replacement", find(rows, "disk", what)[2] / safe, 1.2)
        awk = find(rows, "tmpfs", "awk")[2]
        for what in ("letsel", "letsel -A"):
            check(f"awk / {what} (tmpfs)", awk / find(rows, "tmpfs", what)[2], 4.0, higher_is_better=True)
        for what in ("letsel", "letsel -A"):
            r = find(rows, "tmpfs", what)
            check(f"peak RSS {'per band' if what == 'letsel' else 'with -A'}, bytes per data line over empty",
                  (r[4] - base[what]) * 1024 / 1e6, 8)
        if 10000000 in bench.rows:
            big = bench.rows[10000000]
            for place, what in (("tmpfs", "letsel"), ("tmpfs", "letsel -A"), ("tmpfs", "letsel six keys"),
                                ("tmpfs", "letsel six keys (LF-only log)"), ("tmpfs", "letsel six keys (lone CRs)"),
                                ("disk", "letsel"), ("disk", "letsel -A")):
                a, b = find(rows, place, what), find(big, place, what)
                check(f"wall per line 10^7 / 10^6, {what} ({place})", (b[2] / 1e7) / (a[2] / 1e6), 1.2)
            for what in ("letsel", "letsel -A", "letsel six keys"):
                a, b = find(rows, "tmpfs", what), find(big, "tmpfs", what)
                check(f"memory per line 10^7 / 10^6, {what}",
                      ((b[4] - base[what]) / 1e7) / ((a[4] - base[what]) / 1e6), 1.2)
        out.append("| target | measured | limit | |")
        out.append("|---|---:|---:|---|")
        out.extend(checks)
        out.append("")

    out.append("## The allocation alone (bench/alloc_bench, 10^6 entries)\n")
    if micro is None:
        out.append("Not built: Google Benchmark was not found.\n")
    else:
        lines = [l for l in micro.splitlines() if l.startswith(("-", "Benchmark")) or "_median" in l]
        out.append("```\n" + "\n".join(lines) + "\n```\n")

    kept = ""
    if os.path.exists(bench.args.out):
        with open(bench.args.out, encoding="utf-8") as f:
            text = f.read()
        at = text.find(KEPT_SECTION)
        if at >= 0:
            kept = text[at:]
    with open(bench.args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n" + kept)
    print(f"wrote {bench.args.out}")


DEFAULT_SIZES = "10000,100000,1000000,10000000"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default=DEFAULT_SIZES, help="data lines per log, comma-separated")
    parser.add_argument("--runs", type=int, default=7, help="timed runs per measurement")
    parser.add_argument("--big-runs", type=int, default=3, help="timed runs at 10^7 lines and more")
    parser.add_argument("--tmpfs", default="/dev/shm", help="a directory in a memory file system")
    parser.add_argument("--disk", default=os.path.join(TOP, "build-bench"), help="a directory on a disk file system")
    parser.add_argument("--build", default=os.path.join(TOP, "build-bench"), help="the build directory")
    parser.add_argument("--out", default=os.path.join(TOP, "bench", "RESULTS.md"))
    parser.add_argument("--before", help="another letsel program, measured beside this one")
    args = parser.parse_args()

    started = datetime.datetime.now(datetime.timezone.utc)
    bench = Bench(args)
    os.makedirs(args.disk, exist_ok=True)
    mem_kind, _ = fs_type(args.tmpfs)
    disk_kind, disk_dev = fs_type(args.disk)
    if mem_kind != "tmpfs":
        sys.exit(f"--tmpfs {args.tmpfs} is on {mem_kind}, not tmpfs")
    if disk_kind in ("tmpfs", "ramfs", "overlay"):
        sys.exit(f"--disk {args.disk} is on {disk_kind}, not a disk file system")
    bench.mem_fs = "tmpfs"
    bench.disk_fs = f"{disk_kind} on a {block_device_kind(disk_dev)}"
    bench.load_start = os.getloadavg()[0]
    bench.prepare()
    try:
        base = bench.empty_baseline()
        for size in (int(s) for s in args.sizes.split(",")):
            bench.measure(size, args.big_runs if size >= 10000000 else args.runs)
        micro = bench.micro()
        bench.load_end = os.getloadavg()[0]
        report(bench, base, machine(), started, micro)
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()

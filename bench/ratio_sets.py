#!/usr/bin/env python3
"""Ratios against the copy, in alternated sets: the table of a performance step.

    python3 bench/ratio_sets.py [--letsel PROG] [--second PROG [--second-name NAME]]
                                [--no-floor] [--sizes 1000000,10000000] [--cores 2,3]
                                [--last-cpu N] [--sets 6] [--rounds 7] [--big-sets 6]
                                [--big-rounds 5] [--tmpfs DIR] [--disk DIR] [--build DIR]
                                [--no-instructions]

Builds the tree (Release, into build-bench/) for the log generator, the timer, the
safe replacement, the floor prototype and letsel, and measures letsel (the one built,
or --letsel), a second program if given, and bench/floor_prototype, all in the same
rounds. For each size and each core count the cases of one round are: cp of the CR
LF log and of the LF-only log; each program on the CR LF log (with -A and with six
keys too, letsel programs only) and on the LF-only log (default options), in tmpfs;
the safe replacement and each program on a disk file system. Every command is pinned
with taskset to the last N processors (N the core count), every run starts from a
fresh copy of its log with no backup (not timed; on disk synced), and the order of
the cases is rotated by one each round. A round gives each case a ratio against its
reference in the same round; a set is some rounds and gives the median of them; a
figure is the median of the set medians with [min-max of the set medians].

Also: CPU time against cp's, in the same way; peak memory in bytes a line over a run
on a log with no data line (median of the runs); the growth of time and memory a line
from the smallest size to the largest; and instructions a line from cachegrind (all
threads, start-up included, total Ir over the data lines), once per size.

The table goes to standard output as Markdown, with how it was run; each size's
time per core count goes to standard error as it ends. The defaults (10^6 and 10^7
lines, 2 and 3 cores, 6 sets of 7 rounds at 10^6 and 6 sets of 5 rounds at 10^7,
letsel and the floor) took 9.8 minutes on the 15-core machine of bench/RESULTS.md
at a load average of about 4: a round some 0.9 s at 10^6 lines and 8 s at 10^7,
cachegrind some 40 s for both sizes. A second program adds about half of the
rounds' time.
"""
import argparse
import datetime
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402  (its timer, its mount look-ups and its machine facts)

SIX_KEYS = run_bench.SIX_KEYS
RUN_NAMES = ("LOG.TXT", "$OG.TXT", "LETSEL$$.$T$", "LOG.TXT.new")
OPTIONS = {"default": [], "-A": ["-A"], "six keys": [SIX_KEYS]}


def lines_name(size):
    """10^6 for a power of ten, else the number."""
    text = str(size)
    if size >= 10 and text == "1" + "0" * (len(text) - 1):
        return f"10^{len(text) - 1}"
    return f"{size:,}"


def plural(n, word):
    return f"{n} {word}" + ("" if n == 1 else "s")


def spread(values, digits=2):
    """The median of values with [min-max]."""
    if not values:
        return ""
    med = statistics.median(values)
    return f"{med:.{digits}f} [{min(values):.{digits}f}–{max(values):.{digits}f}]"


class Program:
    def __init__(self, name, path, floor=False):
        self.name, self.path, self.floor = name, path, floor

    def options(self):
        """The option sets this program is run with on the CR LF log."""
        return ["default"] if self.floor else list(OPTIONS)

    def argv(self, option):
        return [self.path, "LOG.TXT"] + OPTIONS[option]


class Sets:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        tool = os.path.join(self.build, "bench")
        self.make_log = os.path.join(tool, "make_log")
        self.safe_replace = os.path.join(tool, "safe_replace")
        run_bench.RUN_TIMED = os.path.join(tool, "run_timed")
        self.programs = [Program("letsel", os.path.abspath(args.letsel or os.path.join(self.build, "letsel")))]
        if args.second:
            self.programs.append(Program(args.second_name, os.path.abspath(args.second)))
        if not args.no_floor:
            self.programs.append(Program("floor", os.path.join(tool, "floor_prototype"), floor=True))
        self.mem = os.path.join(os.path.abspath(args.tmpfs), f"letsel-sets-{os.getpid()}")
        self.disk = os.path.join(os.path.abspath(args.disk), f"letsel-sets-{os.getpid()}")
        self.work = {"tmpfs": os.path.join(self.mem, "run"), "disk": self.disk}
        self.round_number = 0
        # (cores, size) -> case -> list over sets of lists over rounds of (wall, cpu, rss)
        self.runs = {}
        self.empty = {}  # (program name, option) -> peak RSS KiB on a log with no data line
        self.instructions = {}  # (size, program name, option) -> Ir

    def prepare(self):
        # The tree as it is built, before the runs (an edit made while they run is not in them).
        self.built_from = subprocess.run(["git", "-C", run_bench.TOP, "describe", "--always", "--dirty"],
                                         capture_output=True, text=True).stdout.strip()
        run_bench.sh(["cmake", "-S", run_bench.TOP, "-B", self.build, "-DCMAKE_BUILD_TYPE=Release",
                      "-DLETSEL_TESTS=OFF"], stdout=subprocess.DEVNULL)
        targets = ["letsel", "make_log", "run_timed", "safe_replace", "floor_prototype"]
        run_bench.sh(["cmake", "--build", self.build, "-j", str(min(6, os.cpu_count() or 2)), "--target"]
                     + targets, stdout=subprocess.DEVNULL)
        for d in self.work.values():
            os.makedirs(d)

    def cleanup(self):
        for d in (self.mem, self.disk):
            shutil.rmtree(d, ignore_errors=True)

    def origin(self, program):
        """Where a program comes from, in words that hold no path of this machine."""
        if program.floor or program.path == os.path.join(self.build, "letsel"):
            return f"built from {self.built_from or 'this tree'}"
        return f"`{os.path.basename(program.path)}` given"

    def cpus(self, cores):
        last = self.args.last_cpu
        return f"{last - cores + 1}-{last}" if cores > 1 else str(last)

    def clear(self, directory):
        for name in RUN_NAMES:
            try:
                os.unlink(os.path.join(directory, name))
            except FileNotFoundError:
                pass

    def fresh(self, place, source):
        directory = self.work[place]

        def before():
            self.clear(directory)
            shutil.copyfile(source, os.path.join(directory, "LOG.TXT"))
            if place == "disk":
                os.sync()
        return before

    def removing(self, path):
        def before():
            if os.path.exists(path):
                os.unlink(path)
        return before

    def inputs(self, size):
        logs = {}
        for name, options in (("crlf", []), ("lf", ["--lf"])):
            logs[name] = os.path.join(self.mem, f"input-{name}-{size}.txt")
            with open(logs[name], "wb") as out:
                run_bench.sh([self.make_log, str(size)] + options, stdout=out)
        return logs

    def cases(self, logs):
        """The commands of one round: case -> (before, argv, cwd)."""
        out_crlf, out_lf = os.path.join(self.mem, "copy-crlf.txt"), os.path.join(self.mem, "copy-lf.txt")
        cases = {
            "cp": (self.removing(out_crlf), ["cp", logs["crlf"], out_crlf], None),
            "cp lf": (self.removing(out_lf), ["cp", logs["lf"], out_lf], None),
            "safe": (self.fresh("disk", logs["crlf"]), [self.safe_replace, "LOG.TXT"], self.work["disk"]),
        }
        for p in self.programs:
            for option in p.options():
                cases[(p.name, option)] = (self.fresh("tmpfs", logs["crlf"]), p.argv(option), self.work["tmpfs"])
            if not p.floor:
                cases[(p.name, "lf")] = (self.fresh("tmpfs", logs["lf"]), p.argv("default"), self.work["tmpfs"])
            cases[(p.name, "disk")] = (self.fresh("disk", logs["crlf"]), p.argv("default"), self.work["disk"])
        return cases

    def round(self, cases, cores):
        keys = list(cases)
        turn = self.round_number % len(keys)
        self.round_number += 1
        result = {}
        for key in keys[turn:] + keys[:turn]:
            before, argv, cwd = cases[key]
            before()
            result[key] = run_bench.timed(["taskset", "-c", self.cpus(cores)] + argv, cwd)
        return result

    def measure(self, size, sets, rounds):
        logs = self.inputs(size)
        cases = self.cases(logs)
        for cores in self.args.cores:
            started = time.monotonic()
            per_case = {key: [] for key in cases}
            for _ in range(sets):
                got = [self.round(cases, cores) for _ in range(rounds)]
                for key in cases:
                    per_case[key].append([g[key] for g in got])
            self.runs[(cores, size)] = per_case
            cp = statistics.median(w for s in per_case["cp"] for w, _, _ in s)
            print(f"  {lines_name(size)} lines, {cores} cores: {plural(sets, 'set')} of {plural(rounds, 'round')} in "
                  f"{time.monotonic() - started:.0f} s (cp {cp * 1000:.1f} ms)", file=sys.stderr, flush=True)
        if not self.args.no_instructions:
            for p in self.programs:
                for option in p.options():
                    self.instructions[(size, p.name, option)] = self.cachegrind(p, option, logs["crlf"])
        self.clear(self.work["disk"])
        for path in list(logs.values()) + [os.path.join(self.mem, n) for n in ("copy-crlf.txt", "copy-lf.txt")]:
            if os.path.exists(path):
                os.unlink(path)

    def cachegrind(self, program, option, source):
        self.fresh("tmpfs", source)()
        proc = subprocess.run(["valgrind", "--tool=cachegrind", "--cache-sim=no", "--cachegrind-out-file=/dev/null"]
                              + program.argv(option), cwd=self.work["tmpfs"], capture_output=True, text=True)
        if proc.returncode != 0:
            sys.exit(f"cachegrind of {program.name} {option} failed ({proc.returncode}): {proc.stderr}")
        for line in proc.stderr.splitlines():
            if "I   refs:" in line or "I refs:" in line:
                return int(line.split(":", 1)[1].strip().replace(",", ""))
        sys.exit(f"cachegrind of {program.name} {option}: no instruction count in {proc.stderr}")

    def empty_baseline(self):
        """Peak RSS on a log with no data line, the median of three runs."""
        source = os.path.join(self.mem, "input-empty.txt")
        with open(source, "wb") as out:
            run_bench.sh([self.make_log, "0"], stdout=out)
        for p in self.programs:
            for option in p.options():
                rss = []
                for _ in range(3):
                    self.fresh("tmpfs", source)()
                    rss.append(run_bench.timed(p.argv(option), self.work["tmpfs"])[2])
                self.empty[(p.name, option)] = statistics.median(rss)
        os.unlink(source)

    # The figures, from the runs.

    def paired(self, cores, size, case, reference, field=0):
        """The set medians of the round-paired ratios of case over reference."""
        runs = self.runs[(cores, size)]
        return [statistics.median(a[field] / b[field] for a, b in zip(s, r))
                for s, r in zip(runs[case], runs[reference])]

    def median_of(self, cores, size, case, field):
        return statistics.median(run[field] for s in self.runs[(cores, size)][case] for run in s)

    def bytes_a_line(self, cores, size, program, option):
        rss = self.median_of(cores, size, (program.name, option), 2)
        return (rss - self.empty[(program.name, option)]) * 1024 / size

    def table(self):
        sizes = self.args.sizes
        columns = [(cores, size) for cores in self.args.cores for size in sizes]
        heads = [f"{cores} cores, {lines_name(size)}" for cores, size in columns]
        out = ["| case | " + " | ".join(heads) + " |", "|---|" + "---|" * len(columns)]

        def row(name, cell):
            out.append(f"| {name} | " + " | ".join(cell(c, s) for c, s in columns) + " |")

        for p in self.programs:
            n = p.name
            row(f"{n} / cp (tmpfs)", lambda c, s: spread(self.paired(c, s, (n, "default"), "cp")))
            if not p.floor:
                row(f"{n} -A / cp", lambda c, s: spread(self.paired(c, s, (n, "-A"), "cp")))
                row(f"{n} six keys (`{SIX_KEYS}`) / cp",
                    lambda c, s: spread(self.paired(c, s, (n, "six keys"), "cp")))
                row(f"{n} LF-only log / cp of that log", lambda c, s: spread(self.paired(c, s, (n, "lf"), "cp lf")))
                row(f"{n} LF-only log / cp of the CR LF log",
                    lambda c, s: spread(self.paired(c, s, (n, "lf"), "cp")))
            row(f"{n} disk ({self.disk_kind}) / `bench/safe_replace`",
                lambda c, s: spread(self.paired(c, s, (n, "disk"), "safe")))
            row(f"{n} CPU time / cp's", lambda c, s: spread(self.paired(c, s, (n, "default"), "cp", field=1)))

            def memory(c, s, p=p):
                text = f"{self.bytes_a_line(c, s, p, 'default'):.1f}"
                if not p.floor:
                    text += (f" (-A {self.bytes_a_line(c, s, p, '-A'):.1f}, "
                             f"six keys {self.bytes_a_line(c, s, p, 'six keys'):.1f})")
                return text
            row(f"{n} peak memory, bytes a line over an empty log", memory)
            if len(sizes) > 1:
                small, big = sizes[0], sizes[-1]
                growth = f"{lines_name(big)} / {lines_name(small)}"

                def time_growth(c, s, n=n):
                    if s != big:
                        return ""
                    a = self.median_of(c, small, (n, "default"), 0) / small
                    return f"{self.median_of(c, big, (n, 'default'), 0) / big / a:.2f}"

                def memory_growth(c, s, p=p):
                    if s != big:
                        return ""
                    return f"{self.bytes_a_line(c, big, p, 'default') / self.bytes_a_line(c, small, p, 'default'):.2f}"
                row(f"{n} wall time a line, {growth}", time_growth)
                row(f"{n} memory a line over empty, {growth}", memory_growth)

        if self.instructions:
            out.append("")
            out.append("| instructions a line (cachegrind, all threads, start-up included) | "
                       + " | ".join(lines_name(s) for s in sizes) + " |")
            out.append("|---|" + "---:|" * len(sizes))
            for p in self.programs:
                for option in p.options():
                    cells = [f"{self.instructions[(s, p.name, option)] / s:.0f}" for s in sizes]
                    label = f"{p.name}" + ("" if option == "default" else f" {option}")
                    out.append(f"| {label} | " + " | ".join(cells) + " |")

        medians = []
        for cores, size in columns:
            cp = self.median_of(cores, size, "cp", 0) * 1000
            safe = self.median_of(cores, size, "safe", 0) * 1000
            medians.append(f"{cores} cores, {lines_name(size)}: cp {cp:.1f} ms, safe replacement {safe:.1f} ms")
        out.append("")
        out.append("Medians of the references: " + "; ".join(medians) + ".")
        return "\n".join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--letsel", help="the letsel program to measure (default: the one built here)")
    parser.add_argument("--second", help="a second letsel program, measured in the same rounds")
    parser.add_argument("--second-name", default="second", help="its name in the table")
    parser.add_argument("--no-floor", action="store_true", help="leave out bench/floor_prototype")
    parser.add_argument("--sizes", default="1000000,10000000", help="data lines per log, comma-separated")
    parser.add_argument("--cores", default="2,3", help="core counts to pin to, comma-separated")
    parser.add_argument("--last-cpu", type=int, default=(os.cpu_count() or 1) - 1,
                        help="the highest-numbered processor of the pinned ones")
    parser.add_argument("--sets", type=int, default=6, help="sets below 10^7 lines")
    parser.add_argument("--rounds", type=int, default=7, help="rounds per set below 10^7 lines")
    parser.add_argument("--big-sets", type=int, default=6, help="sets at 10^7 lines and more")
    parser.add_argument("--big-rounds", type=int, default=5, help="rounds per set at 10^7 lines and more")
    parser.add_argument("--tmpfs", default="/dev/shm", help="a directory in a memory file system")
    parser.add_argument("--disk", default=os.path.join(run_bench.TOP, "build-bench"),
                        help="a directory on a disk file system")
    parser.add_argument("--build", default=os.path.join(run_bench.TOP, "build-bench"), help="the build directory")
    parser.add_argument("--no-instructions", action="store_true", help="leave out the cachegrind counts")
    args = parser.parse_args()
    args.sizes = sorted(int(s) for s in args.sizes.split(","))
    args.cores = [int(c) for c in args.cores.split(",")]

    started = datetime.datetime.now(datetime.timezone.utc)
    clock = time.monotonic()
    os.makedirs(args.disk, exist_ok=True)
    mem_kind, _ = run_bench.fs_type(args.tmpfs)
    disk_kind, disk_dev = run_bench.fs_type(args.disk)
    if mem_kind != "tmpfs":
        sys.exit(f"--tmpfs {args.tmpfs} is on {mem_kind}, not tmpfs")
    if disk_kind in ("tmpfs", "ramfs", "overlay"):
        sys.exit(f"--disk {args.disk} is on {disk_kind}, not a disk file system")
    if not args.no_instructions and shutil.which("valgrind") is None:
        sys.exit("valgrind not found: give --no-instructions")
    load_start = os.getloadavg()[0]
    sets = Sets(args)
    sets.disk_kind = disk_kind
    sets.prepare()
    try:
        sets.empty_baseline()
        for size in args.sizes:
            big = size >= 10000000
            sets.measure(size, args.big_sets if big else args.sets, args.big_rounds if big else args.rounds)
        load_end = os.getloadavg()[0]
        info = run_bench.machine()
        minutes = (time.monotonic() - clock) / 60
        command = "python3 bench/ratio_sets.py " + " ".join(a for a in sys.argv[1:])
        rounds = "; ".join(
            f"{lines_name(s)} lines: {plural(args.big_sets if s >= 10000000 else args.sets, 'set')} of "
            f"{plural(args.big_rounds if s >= 10000000 else args.rounds, 'round')}" for s in args.sizes)
        pins = ", ".join(f"`taskset -c {sets.cpus(c)}` ({c} cores)" for c in args.cores)
        names = ", ".join(f"{p.name} ({sets.origin(p)})" for p in sets.programs)
        print(f"Run {started:%Y-%m-%d %H:%M} UTC with `{command.strip()}` ({minutes:.1f} minutes); load average "
              f"(1 min) {load_start:.1f} at the start, {load_end:.1f} at the end. {info['cpu']}, {info['cores']} "
              f"cores, {info['memory']}, Linux {info['kernel']}; tmpfs, and {disk_kind} on a "
              f"{run_bench.block_device_kind(disk_dev)}. Programs: {names}. Input `make_log N` (CR LF) and "
              f"`make_log N --lf`, each run on a fresh copy with no backup (not timed; on disk synced); the "
              f"cases alternate in each round, the order rotated by one a round; pinned with {pins}; {rounds}. "
              f"A ratio is the median of the set medians of the round-paired ratios, [min–max of the set "
              f"medians].\n")
        print(sets.table())
    finally:
        sets.cleanup()


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Measures what a user waits for: one whole run of demoprep, beside /bin/true
# and beside the durable floor (bench/durable_floor.c: the writes and flushes
# a first run that leaves its files on the disk cannot do without, and nothing
# else), each started the same way (a new session, no terminal, output to
# /dev/null).
#
#   bench/whole-run.sh [path/to/demoprep] [runs]
#
# Needs a C compiler (cc), python3, strace and /usr/bin/time. The floor is
# built with cc -O2, statically where it can be, into the scratch directory.
# Prints the median wall times of /bin/true, the floor, a first run (the
# script is made and the header copied) and a second run (nothing to do),
# interleaved; the first run's ratio to the floor and the second run's to /bin/true; the system calls of each
# counted by strace from exec to exit; the peak resident size of the runs; and
# a line per target saying whether it is met. The floor and each first run get
# a fresh copy of examples/sample-demo, all made and flushed to the disk before
# the timing starts. Exits 0 when everything could be measured, whether the
# targets are met or not.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$here/build/default/demoprep}")
runs=${2:-41}
command -v cc >/dev/null || { echo "needs a C compiler as cc (apt-get install gcc)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "needs python3 (apt-get install python3)" >&2; exit 1; }
command -v strace >/dev/null || { echo "needs strace (apt-get install strace)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Linked statically where the C library allows it, as demoprep is, so that
# the floor carries no loader that the program does not pay for either.
cc -O2 -static -o "$scratch/durable_floor" "$here/bench/durable_floor.c" 2>/dev/null \
  || cc -O2 -o "$scratch/durable_floor" "$here/bench/durable_floor.c"

python3 - "$program" "$runs" "$here/examples/sample-demo" "$scratch" "$scratch/durable_floor" <<'PY'
import os, shutil, statistics, subprocess, sys, time

program, runs, sample, scratch, floor = (sys.argv[1], int(sys.argv[2]), sys.argv[3],
                                         sys.argv[4], sys.argv[5])
devnull = os.open(os.devnull, os.O_RDWR)

def start(argv, cwd):
    """Runs argv in cwd in a new session; gives (seconds, exit status)."""
    os.chdir(cwd)
    began = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, setsid=True,
                         file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 0),
                                       (os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status = os.waitpid(pid, 0)
    ended = time.perf_counter_ns()
    return (ended - began) / 1e9, os.waitstatus_to_exitcode(status)

def fresh(name):
    target = os.path.join(scratch, name)
    shutil.copytree(sample, target)
    return target

# The floor writes ZIZI.BAT and ZIZI.ZOR as a first run does, so it needs a
# directory of its own each time too. The copies are flushed before the
# timing, so that no timed flush also carries the copying: a user's
# demonstration has long been on the disk.
dirs = [fresh(f"run{i}") for i in range(runs)]
floor_dirs = [fresh(f"floor{i}") for i in range(runs)]
os.sync()

times = {"true": [], "floor": [], "first": [], "second": []}
for i, (d, f) in enumerate(zip(dirs, floor_dirs)):
    program_steps = [("true", ["/bin/true"], d), ("first", [program], d),
                     ("true", ["/bin/true"], d), ("second", [program], d)]
    floor_steps = [("true", ["/bin/true"], f), ("floor", [floor], f)]
    # Every other round the floor goes after the runs, so that neither of the
    # two that flush is always the one that follows the other.
    steps = floor_steps + program_steps if i % 2 == 0 else program_steps + floor_steps
    for kind, argv, cwd in steps:
        seconds, status = start(argv, cwd)
        if status != 0:
            sys.exit(f"{argv[0]} ended with status {status} in {cwd}")
        times[kind].append(seconds)

# Peak resident size as /usr/bin/time reports it; the few hundred KiB of its
# own that a forked child starts with are the same for both programs.
def peak_kib(argv, cwd):
    out = os.path.join(scratch, "time.txt")
    subprocess.run(["setsid", "/usr/bin/time", "-o", out, "-f", "%M"] + argv, cwd=cwd,
                   stdin=devnull, stdout=devnull, check=True)
    return int(open(out).read().split()[-1])

measured = fresh("measured")
peak = {"true": max(peak_kib(["/bin/true"], measured) for _ in range(5)),
        "first": peak_kib([program], measured),
        "second": max(peak_kib([program], measured) for _ in range(5))}

def syscalls(argv, cwd):
    out = os.path.join(scratch, "strace.txt")
    subprocess.run(["setsid", "strace", "-f", "-c", "-o", out] + argv, cwd=cwd,
                   stdin=devnull, stdout=devnull, check=True)
    for line in open(out):
        if line.rstrip().endswith("total"):
            return int(line.split()[3])
    sys.exit(f"strace gave no total for {argv[0]}")

counted = fresh("counted")
calls = {"true": syscalls(["/bin/true"], counted),
         "floor": syscalls([floor], fresh("floor-counted")),
         "first": syscalls([program], counted),
         "second": syscalls([program], counted)}

median = {k: statistics.median(v) for k, v in times.items()}
floor_work = median["floor"] - median["true"]
first_ratio = median["first"] / median["floor"]
second_ratio = median["second"] / median["true"]
memory = peak["first"] - peak["true"]

print(f"{runs} runs of each, interleaved; median wall time")
print(f"  /bin/true     {median['true'] * 1e6:8.0f} us")
print(f"  floor         {median['floor'] * 1e6:8.0f} us   floor-work (floor - true) {floor_work * 1e6:.0f} us")
print(f"  first run     {median['first'] * 1e6:8.0f} us")
print(f"  second run    {median['second'] * 1e6:8.0f} us")
print("ratios of the medians")
print(f"  first run / floor         {first_ratio:.2f}  (target 1.15)")
print("      the same number as first run / (true + floor-work): true + floor-work is the floor")
print(f"  second run / /bin/true    {second_ratio:.2f}  (target 1.0)")
print("system calls, exec to exit")
print(f"  /bin/true     {calls['true']:4d}")
print(f"  floor         {calls['floor']:4d}   (for reference)")
print(f"  first run     {calls['first']:4d}   (target 80)")
print(f"  second run    {calls['second']:4d}   (target 36)")
print("peak resident size")
print(f"  /bin/true     {peak['true']:6d} KiB")
print(f"  first run     {peak['first']:6d} KiB   {memory:+d} KiB (target +4096)")
print(f"  second run    {peak['second']:6d} KiB   {peak['second'] - peak['true']:+d} KiB")

def verdict(held, target, value):
    print(f"  {'met   ' if held else 'missed'}  {target:36s} {value}")

print("targets")
verdict(first_ratio <= 1.15, "first run <= 1.15 x floor", f"{first_ratio:.3f}")
verdict(second_ratio <= 1.0, "second run <= 1.0 x /bin/true", f"{second_ratio:.3f}")
verdict(calls["first"] <= 80, "first run <= 80 system calls", calls["first"])
verdict(calls["second"] <= 36, "second run <= 36 system calls", calls["second"])
verdict(memory <= 4096, "first run <= /bin/true + 4096 KiB", f"{memory:+d} KiB")
PY

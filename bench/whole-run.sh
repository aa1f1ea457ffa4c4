#!/usr/bin/env bash
# Measures what a user waits for: one whole run of demoprep, beside /bin/true
# started the same way (a new session, no terminal, output to /dev/null).
#
#   bench/whole-run.sh [path/to/demoprep] [runs]
#
# Prints the median wall times and their ratios for a first run (the script is
# made and the header copied) and a second run (nothing to do), the system
# calls of each counted by strace from exec to exit, and the peak resident
# size of each. Fresh demonstration directories are copied from
# examples/sample-demo before the timing starts.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
program=$(realpath "${1:-$here/build/default/demoprep}")
runs=${2:-41}
command -v strace >/dev/null || { echo "needs strace (apt-get install strace)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

python3 - "$program" "$runs" "$here/examples/sample-demo" "$scratch" <<'PY'
import os, re, shutil, statistics, subprocess, sys, time

program, runs, sample, scratch = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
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

dirs = [fresh(f"run{i}") for i in range(runs)]
times = {"true": [], "first": [], "second": []}
for d in dirs:
    for kind, argv in (("true", ["/bin/true"]), ("first", [program]),
                       ("true", ["/bin/true"]), ("second", [program])):
        seconds, status = start(argv, d)
        if status != 0:
            sys.exit(f"{argv[0]} ended with status {status} in {d}")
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

def syscalls(cwd):
    out = os.path.join(scratch, "strace.txt")
    subprocess.run(["setsid", "strace", "-f", "-c", "-o", out, program], cwd=cwd,
                   stdin=devnull, stdout=devnull, check=True)
    for line in open(out):
        if line.rstrip().endswith("total"):
            return int(line.split()[3])

counted = fresh("counted")
first_calls, second_calls = syscalls(counted), syscalls(counted)
true_calls = None
out = os.path.join(scratch, "true.txt")
subprocess.run(["strace", "-f", "-c", "-o", out, "/bin/true"], check=True)
for line in open(out):
    if line.rstrip().endswith("total"):
        true_calls = int(line.split()[3])

median = {k: statistics.median(v) for k, v in times.items()}
print(f"{runs} runs of each, interleaved; median wall time")
print(f"  /bin/true     {median['true'] * 1e6:8.0f} us")
print(f"  first run     {median['first'] * 1e6:8.0f} us   ratio {median['first'] / median['true']:.2f}  (target 1.5)")
print(f"  second run    {median['second'] * 1e6:8.0f} us   ratio {median['second'] / median['true']:.2f}  (target 1.3)")
print("system calls, exec to exit")
print(f"  /bin/true     {true_calls:4d}")
print(f"  first run     {first_calls:4d}   (target 60)")
print(f"  second run    {second_calls:4d}   (target 45)")
print("peak resident size")
print(f"  /bin/true     {peak['true']:6d} KiB")
print(f"  first run     {peak['first']:6d} KiB   {peak['first'] - peak['true']:+d} KiB (target +4096)")
print(f"  second run    {peak['second']:6d} KiB   {peak['second'] - peak['true']:+d} KiB")
PY

#!/usr/bin/env python3
"""Runs commands in turns, one run of each per round, and records each child's
own cost from the kernel's accounting (wait4): CPU time (user + system, all
threads), minor page faults and peak resident memory, with the wall time
around it. Taking turns run by run makes a change in the load on the machine
fall on every command alike; the order flips every round.

Usage: children.py [--capture] [--watch <pid>] <rounds> <result.json> <name>=<command> ...
  <command> is split as a shell would split it (shlex). With --capture each
  run's standard output is kept in the result; otherwise it goes to
  /dev/null. With --watch, each run also records the CPU time another
  process (every thread of it: the payload server) spent during the run,
  from the kernel's scheduler accounting. Every run also records the CPU
  time the whole machine spent busy during it on the cores the runs may use
  (/proc/stat, each of those cores and every process, this child's among
  them): over the wall time, how many of them were busy. The result maps each name to its runs:
  {"<name>": [{"wall": s, "cpu": s, "minor_faults": n, "maxrss_kib": n, "out": text,
               "machine_cpu": s, "watched_cpu": s (with --watch)}, ...]}
"""
import json
import os
import shlex
import subprocess
import sys
import time

args = sys.argv[1:]
capture = args[:1] == ["--capture"]
if capture:
    args = args[1:]
watched = None
if args[:1] == ["--watch"]:
    watched, args = int(args[1]), args[2:]


def watched_cpu():
    """Seconds on a CPU so far, summed over the watched process's threads
    (/proc/<pid>/task/<tid>/schedstat: nanoseconds first)."""
    total = 0
    base = f"/proc/{watched}/task"
    for tid in os.listdir(base):
        try:
            with open(f"{base}/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except FileNotFoundError:
            pass  # a thread that ended between the listing and the read
    return total / 1e9


CLOCK_TICK = os.sysconf("SC_CLK_TCK")


# The cores the runs may use (taskset, a container's cpuset): the table reads
# the busy figure against their count, so only their lines are summed.
CORES = {f"cpu{n}" for n in os.sched_getaffinity(0)}


def machine_cpu():
    """Seconds the cores the runs may use have been busy so far, summed over
    them: their /proc/stat lines, in clock ticks, less idle and iowait (guest
    time is inside user time already)."""
    total = 0
    with open("/proc/stat") as f:
        for line in f:
            name, *values = line.split()
            if name not in CORES:
                continue
            user, nice, system, _idle, _iowait, irq, softirq, steal = (int(x) for x in values[:8])
            total += user + nice + system + irq + softirq + steal
    return total / CLOCK_TICK


rounds, result_path, specs = int(args[0]), args[1], args[2:]
commands = []
for spec in specs:
    name, _, command = spec.partition("=")
    commands.append((name, shlex.split(command)))

runs = {name: [] for name, _ in commands}
for round_index in range(rounds):
    order = commands if round_index % 2 == 0 else list(reversed(commands))
    for name, command in order:
        watched_before = watched_cpu() if watched else 0.0
        machine_before = machine_cpu()
        start = time.perf_counter()
        child = subprocess.Popen(command, stdout=subprocess.PIPE if capture else subprocess.DEVNULL)
        out = ""
        if capture:
            out = child.stdout.read().decode()
            child.stdout.close()
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        machine_busy = machine_cpu() - machine_before
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"children.py: {name} ({command[0]}) exited with {code}")
        run = {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
               "minor_faults": usage.ru_minflt, "maxrss_kib": usage.ru_maxrss, "out": out,
               "machine_cpu": machine_busy}
        if watched:
            run["watched_cpu"] = watched_cpu() - watched_before
        runs[name].append(run)
with open(result_path, "w") as f:
    json.dump(runs, f)

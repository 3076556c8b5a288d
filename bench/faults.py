#!/usr/bin/env python3
"""Runs a command several times (stdout to /dev/null) and prints, as JSON, the
median minor page faults and CPU time of one run, from the kernel's own
accounting of the child (wait4).

Usage: faults.py <runs> <command> [args...]
"""
import json
import os
import statistics
import subprocess
import sys

runs, command = int(sys.argv[1]), sys.argv[2:]
faults, cpu = [], []
for _ in range(runs):
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"faults.py: {command[0]} exited with {child.returncode}")
    faults.append(usage.ru_minflt)
    cpu.append(usage.ru_utime + usage.ru_stime)
print(json.dumps({"minor_faults": statistics.median(faults), "cpu_seconds": statistics.median(cpu)}))

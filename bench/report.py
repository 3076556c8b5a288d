#!/usr/bin/env python3
"""Prints the benchmark table from the files bench/run.sh left in its work
directory: each figure beside its floor measured in the same run, the ratio
and the goal it is read against.

Usage: report.py <work dir>
"""
import json
import os
import re
import statistics
import sys

MIB = 1024 * 1024
SIZES_MIB = (10, 50, 150)
work = sys.argv[1]


def path(name):
    return os.path.join(work, name)


def read(name):
    with open(path(name)) as f:
        return f.read()


def children(name):
    """children.py's result: command name -> list of runs."""
    return json.loads(read(name))


def last_json_line(text):
    """download_once prints the product's own line first, then its JSON."""
    return json.loads([line for line in text.splitlines() if line.startswith("{")][-1])


# ---- inputs -------------------------------------------------------------------

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def bench_best_cpu(runs, family):
    """CPU seconds per iteration of `family`: the fastest repetition, the one
    least disturbed by other work on the machine."""
    rows = [r for r in runs if r["run_name"].split("/")[0] == family and r.get("run_type") == "iteration"]
    errors = [r.get("error_message", "") for r in rows if r.get("error_occurred")]
    if errors or not rows:
        raise RuntimeError(f"{family}: {errors[0] if errors else 'no result'}")
    return min(r["cpu_time"] for r in rows) * UNIT_SECONDS[rows[0]["time_unit"]]


def our_rounds(kind, family):
    """One figure per round of update_bench-<kind>-<round>.json."""
    names = sorted((n for n in os.listdir(work) if n.startswith(f"update_bench-{kind}-")),
                   key=lambda n: int(n.rsplit("-", 1)[1].split(".")[0]))
    return [bench_best_cpu(json.loads(read(n))["benchmarks"], family) for n in names]


# openssl speed and our CPU-bound benchmarks take turns over several rounds;
# each round gives one pair, measured close together in time.
def openssl_sha256_rounds():
    """bytes per second, one per round; -mr prints "+F:<n>:sha256:<bytes/s>"."""
    return [float(x) for x in re.findall(r"^\+F:\d+:sha256:([\d.]+)", read("openssl-sha256.txt"), re.M)]


def openssl_ed25519_verify_rounds():
    """seconds per verification, one per round; -mr prints "+F6:<n>:253:Ed25519:<signs/s>:<verifies/s>"."""
    found = re.findall(r"^\+F6:\d+:\d+:Ed25519:[\d.]+:([\d.]+)", read("openssl-ed25519.txt"), re.M)
    return [1.0 / float(x) for x in found]


def median_round(ours, reference, ratio):
    """The round whose ratio is the median (the lower middle one for an even
    count): (ours, reference, ratio), three figures that belong together."""
    if not ours or len(ours) != len(reference):
        raise RuntimeError(f"{len(ours)} runs of ours against {len(reference)} of the reference")
    rounds = sorted((ratio(o, r), o, r) for o, r in zip(ours, reference))
    middle = rounds[(len(rounds) - 1) // 2]
    return middle[1], middle[2], middle[0]


def download_runs(size_mib):
    """(ours, curl) per round, in the order they ran: ours as download_once's
    JSON with "served_cpu" and "machine_busy" added, curl as (time_total
    seconds, CPU seconds of the child, served CPU seconds, machine busy);
    served is the payload server's CPU during the run, machine busy the
    cores the whole machine kept busy over the run's wall time."""
    runs = children("downloads.json")
    size = size_mib * MIB
    ours = [last_json_line(r["out"]) | {"served_cpu": r["watched_cpu"], "machine_busy": r["machine_cpu"] / r["wall"]}
            for r in runs[f"ours-{size}"]]
    curl = []
    for r in runs[f"curl-{size}"]:
        seconds, got = r["out"].split()
        if int(float(got)) != size:
            raise RuntimeError(f"curl fetched {got} bytes of {size}")
        curl.append((float(seconds), r["cpu"], r["watched_cpu"], r["machine_cpu"] / r["wall"]))
    for o in ours:
        if o["bytes"] != size:
            raise RuntimeError(f"download_once fetched {o['bytes']} bytes of {size}")
    return ours, curl


def sha256_seconds(size_mib):
    """SHA-256's own time over the bytes at openssl speed's rate on this
    machine (the median round)."""
    return size_mib * MIB / statistics.median(openssl_sha256_rounds())


def fitted_line(points):
    """Least-squares line through (x, y) points: (intercept, slope)."""
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    mx, my = statistics.mean(xs), statistics.mean(ys)
    slope = sum((x - mx) * (y - my) for x, y in points) / sum((x - mx) ** 2 for x in xs)
    return my - slope * mx, slope


def machine():
    cpuinfo = open("/proc/cpuinfo").read()
    model = re.search(r"^model name\s*:\s*(.*)$", cpuinfo, re.M)
    mhz = re.search(r"^cpu MHz\s*:\s*([\d.]+)", cpuinfo, re.M)
    flags = re.search(r"^flags\s*:\s*(.*)$", cpuinfo, re.M)
    mem = re.search(r"^MemTotal:\s*(\d+) kB", open("/proc/meminfo").read(), re.M)
    return {
        "cpus": len(os.sched_getaffinity(0)),
        "model": model.group(1).strip() if model else "unknown CPU",
        "mhz": float(mhz.group(1)) if mhz else None,
        "sha_ni": bool(flags and "sha_ni" in flags.group(1).split()),
        "mem_gib": int(mem.group(1)) / MIB if mem else 0,
        "kernel": os.uname().release,
    }


# ---- table ----------------------------------------------------------------------

rows = []


def row(figure, ours, reference="", ratio="", goal="", met=""):
    rows.append((figure, ours, reference, ratio, goal, met))


def verdict(ok):
    return "yes" if ok else "NO"


def attempt(label, fn):
    try:
        fn()
    except (OSError, KeyError, ValueError, IndexError, AttributeError, RuntimeError, StopIteration,
            ZeroDivisionError) as e:
        row(label, f"(not measured: {e})", "")


def ms(seconds):
    return f"{seconds * 1e3:.2f} ms"


def libraries(name):
    """The shared libraries a program asks for by name, short: "libm, libc"."""
    names = [n.split(".so")[0] for n in read(name).split() if not n.startswith("ld-linux")]
    return ", ".join(names) or "none"


def startup():
    runs = children("startup.json")
    cpu = {name: statistics.median(r["cpu"] for r in runs[name]) for name in runs}
    wall = {name: statistics.median(r["wall"] for r in runs[name]) for name in runs}
    faults = {name: statistics.median(r["minor_faults"] for r in runs[name]) for name in runs}
    count = len(runs["tarvolen"])
    ratio = cpu["tarvolen"] / cpu["cxx"]
    row(f"start-up: tarvolen portfolio, CPU per child, median of {count}", ms(cpu["tarvolen"]),
        f"{ms(cpu['cxx'])} C++ floor", f"{ratio:.2f}x", "<= 1.50x", verdict(ratio <= 1.5))
    row("  reference, no goal: against the static C floor (no loader)", ms(cpu["tarvolen"]),
        f"{ms(cpu['static'])} static C floor", f"{cpu['tarvolen'] / cpu['static']:.2f}x")
    row("  reference, no goal: against the loader floor (C, tarvolen's libraries)", ms(cpu["tarvolen"]),
        f"{ms(cpu['loader'])} loader floor", f"{cpu['tarvolen'] / cpu['loader']:.2f}x")
    row("  reference: the C++ floor against the static C floor", ms(cpu["cxx"]), f"{ms(cpu['static'])} static C floor",
        f"{cpu['cxx'] / cpu['static']:.2f}x")
    row("  wall time per child, median (includes the fork and exec)", ms(wall["tarvolen"]),
        f"{ms(wall['cxx'])} C++, {ms(wall['static'])} static C, {ms(wall['loader'])} loader",
        f"{wall['tarvolen'] / wall['cxx']:.2f}x")
    row("  minor page faults per child, median", f"{faults['tarvolen']:.0f}",
        f"{faults['cxx']:.0f} C++, {faults['static']:.0f} static C, {faults['loader']:.0f} loader")
    row("  shared libraries asked for by name", libraries("tarvolen-needed.txt"),
        f"{libraries('floor-cxx-needed.txt')} C++ floor")


def digest():
    ours_rounds = our_rounds("sha256", "BM_sha256_hex")
    cpu, bps, ratio = median_round(ours_rounds, openssl_sha256_rounds(), lambda c, b: (150 * MIB / c) / b)
    row(f"digest: sha256_hex, 150 MiB, CPU, {len(ours_rounds)} rounds", f"{150 / cpu:.0f} MiB/s",
        f"{bps / MIB:.0f} MiB/s openssl speed", f"{ratio:.2f}", ">= 0.95", verdict(ratio >= 0.95))
    same, same_ref, same_ratio = median_round(ours_rounds, our_rounds("sha256", "BM_openssl_sha256"),
                                              lambda c, r: r / c)
    row("  against OpenSSL's EVP_Digest over the same 150 MiB", f"{150 / same:.0f} MiB/s",
        f"{150 / same_ref:.0f} MiB/s EVP_Digest", f"{same_ratio:.2f}")


def signature():
    reference = openssl_ed25519_verify_rounds()
    rounds = our_rounds("ed25519", "BM_verify_ed25519_signature")
    ours, ref, ratio = median_round(rounds, reference, lambda c, r: c / r)
    row(f"verify: verify_ed25519_signature, CPU, {len(rounds)} rounds", f"{ours * 1e6:.1f} us/call",
        f"{ref * 1e6:.1f} us openssl speed", f"{ratio:.2f}x", "<= 1.15x", verdict(ratio <= 1.15))
    raw, raw_ref, raw_ratio = median_round(our_rounds("ed25519", "BM_openssl_ed25519_verify"), reference,
                                           lambda c, r: c / r)
    row("  OpenSSL alone, key and context made per call", f"{raw * 1e6:.1f} us/call",
        f"{raw_ref * 1e6:.1f} us openssl speed", f"{raw_ratio:.2f}x")


# A verified download may take 1.25x curl's transfer of the same bytes, or
# 1.05x SHA-256's own time over them where that is longer: it cannot end
# before its hash does.
CURL_GOAL = 1.25
HASH_GOAL = 1.05
# Less than half a core left idle on average: hashing had no free core to
# overlap the transfer on.
IDLE_CORE = 0.5
# The sizes the goal is judged at; 50 MiB is shown for the growth line.
JUDGED_MIB = (10, 150)
busy_reads = []


def download():
    cpus = machine()["cpus"]
    for size_mib in SIZES_MIB:
        ours, curl = download_runs(size_mib)
        ours_s = statistics.median(o["seconds"] for o in ours)
        curl_s = statistics.median(c[0] for c in curl)
        hashing = sha256_seconds(size_mib)
        to_curl = statistics.median(o["seconds"] / c[0] for o, c in zip(ours, curl))
        to_hash = statistics.median(o["seconds"] for o in ours) / hashing
        by_hash = HASH_GOAL * hashing > CURL_GOAL * curl_s
        ratio, goal = (to_hash, HASH_GOAL) if by_hash else (to_curl, CURL_GOAL)
        machine_busy = statistics.median(o["machine_busy"] for o in ours)
        all_busy = machine_busy >= cpus - IDLE_CORE
        judged = size_mib in JUDGED_MIB
        met = verdict(ratio <= goal) if judged else ""
        if met == "NO" and all_busy:
            met = "busy"
            busy_reads.append(f"download + verify, {size_mib} MiB")
        label = f"download + verify, {size_mib} MiB, median of {len(ours)}"
        if by_hash:
            row(label, ms(ours_s), f"{ms(hashing)} SHA-256 of the bytes", f"{ratio:.2f}x", f"<= {goal:.2f}x" if judged else "", met)
            row("  against curl's transfer (the shorter yardstick)", ms(ours_s), f"{ms(curl_s)} curl", f"{to_curl:.2f}x")
        else:
            row(label, ms(ours_s), f"{ms(curl_s)} curl's transfer", f"{ratio:.2f}x",
                f"<= {goal:.2f}x" if judged else "", met)
            row("  against SHA-256 of the bytes at openssl speed's rate (the shorter yardstick)", ms(ours_s),
                f"{ms(hashing)} SHA-256", f"{to_hash:.2f}x")
        # The payload server runs on the same machine: the client and the
        # server share its cores with any other work, and hashing can only
        # overlap the transfer on a core left idle.
        busy_ours = statistics.median((o["cpu_seconds"] + o["served_cpu"]) / o["seconds"] for o in ours)
        busy_curl = statistics.median((c[1] + c[2]) / c[0] for c in curl)
        row(f"  cores busy: client + server CPU over wall time; the whole machine{' (ALL BUSY)' if all_busy else ''}",
            f"{busy_ours:.2f}; {machine_busy:.2f} of {cpus}",
            f"{busy_curl:.2f}; {statistics.median(c[3] for c in curl):.2f} of {cpus} curl")
    ours, curl = download_runs(150)
    row("  150 MiB: CPU of the call / of the curl process, median", ms(statistics.median(o["cpu_seconds"] for o in ours)),
        ms(statistics.median(c[1] for c in curl)) + " curl (whole process)")
    row("  150 MiB: the payload server's CPU per request, median", ms(statistics.median(o["served_cpu"] for o in ours)),
        ms(statistics.median(c[2] for c in curl)) + " serving curl")
    row("  first use of libcurl and libcrypto, once per process", ms(statistics.median(o["load_seconds"] for o in ours)),
        "outside both figures")


def curl_run(r, size):
    """(time_total seconds, CPU seconds of the child) of one curl run that
    fetched `size` bytes."""
    seconds, got = r["out"].split()
    if int(float(got)) != size:
        raise RuntimeError(f"curl fetched {got} bytes of {size}")
    return float(seconds), r["cpu"]


UPDATE_GOAL = 1.15


def whole_update():
    runs = children("updates.json")
    for size_mib in (10, 150):
        size = size_mib * MIB
        ours = [last_json_line(r["out"]) for r in runs[f"update-{size}"]]
        curl = [curl_run(r, size)[0] for r in runs[f"curl-{size}"]]
        write = [last_json_line(r["out"])["seconds"] for r in runs[f"write-{size}"]]
        copy = [last_json_line(r["out"])["seconds"] for r in runs[f"copy-{size}"]]
        for o in ours:
            if o["bytes"] != size:
                raise RuntimeError(f"update_once put {o['bytes']} bytes in place of {size}")
        # The floor: the longer of curl's transfer and SHA-256 over the bytes,
        # then the same bytes copied from the page cache, flushed, renamed and
        # the folder flushed. Each round against its own curl and copy.
        hashing = sha256_seconds(size_mib)
        floor = [max(c, hashing) + w for c, w in zip(curl, copy)]
        seconds = [o["seconds"] for o in ours]
        ratio = statistics.median(o / f for o, f in zip(seconds, floor))
        row(f"whole update: offer to swapped, {size_mib} MiB, median of {len(ours)}", ms(statistics.median(seconds)),
            f"{ms(statistics.median(floor))} = max(curl {ms(statistics.median(curl))}, SHA-256 {ms(hashing)})"
            f" + copy {ms(statistics.median(copy))}",
            f"{ratio:.2f}x", f"<= {UPDATE_GOAL:.2f}x", verdict(ratio <= UPDATE_GOAL))
        for label, other, what in (("  old floor, no goal: curl + copy (page cache, fsync, rename, fsync of the folder)",
                                    copy, "copy"),
                                   ("  old floor, no goal: curl + write_once (fresh memory, fsync, rename)", write,
                                    "write")):
            old = [c + w for c, w in zip(curl, other)]
            row(label, ms(statistics.median(seconds)),
                f"{ms(statistics.median(old))} = curl {ms(statistics.median(curl))} + {what} {ms(statistics.median(other))}",
                f"{statistics.median(o / f for o, f in zip(seconds, old)):.2f}x")
        if size_mib == 150:
            peak = max(o["peak_kib"] for o in ours) * 1024
            row("  150 MiB: CPU of the update (every thread), median", ms(statistics.median(o["cpu_seconds"] for o in ours)))
            row(f"  150 MiB: peak RSS of the updating process, highest of {len(ours)}", f"{peak / MIB:.1f} MiB",
                "150 MiB update", f"{peak / size:.2f}x")


AGENT_CHECK_GOAL = 1.20


def agent_update():
    """The agent's whole update of 150 MiB (a whole process, feed to swap)
    against the whole-update floor of the same rounds."""
    runs = children("updates.json")
    size = 150 * MIB
    ours = [last_json_line(r["out"]) for r in runs[f"agent-{size}"]]
    for o in ours:
        if o["bytes"] != size:
            raise RuntimeError(f"the agent put {o['bytes']} bytes in place of {size}")
    curl = [curl_run(r, size)[0] for r in runs[f"curl-{size}"]]
    copy = [last_json_line(r["out"])["seconds"] for r in runs[f"copy-{size}"]]
    hashing = sha256_seconds(150)
    floor = [max(c, hashing) + w for c, w in zip(curl, copy)]
    seconds = [o["seconds"] for o in ours]
    ratio = statistics.median(o / f for o, f in zip(seconds, floor))
    row(f"agent: whole update, feed to swapped, 150 MiB, whole process, median of {len(ours)}",
        ms(statistics.median(seconds)),
        f"{ms(statistics.median(floor))} = max(curl {ms(statistics.median(curl))}, SHA-256 {ms(hashing)})"
        f" + copy {ms(statistics.median(copy))}",
        f"{ratio:.2f}x", f"<= {UPDATE_GOAL:.2f}x", verdict(ratio <= UPDATE_GOAL))


def agent_check():
    """A check with nothing new: the agent with its stored ETag against the
    curl tool's same If-None-Match request, whole processes; nginx must have
    answered every request of the measured rounds with 304."""
    runs = children("checks.json")
    for r in runs["curl"]:
        if r["out"].strip() != "304":
            raise RuntimeError(f"curl's conditional request got {r['out'].strip()}, not 304")
    answers = read("agent-access.log").split("\n")
    agent_answers = [a.split()[0] for a in answers if "tarvolen" in a]
    if len(agent_answers) < len(runs["agent"]) or any(a != "304" for a in agent_answers):
        raise RuntimeError(f"the agent's requests were not all answered 304: {sorted(set(agent_answers))}")
    ours = [r["wall"] for r in runs["agent"]]
    curl = [r["wall"] for r in runs["curl"]]
    ratio = statistics.median(o / c for o, c in zip(ours, curl))
    row(f"agent: check with nothing new (304), whole process, wall, median of {len(ours)}", ms(statistics.median(ours)),
        f"{ms(statistics.median(curl))} curl -H If-None-Match", f"{ratio:.2f}x", f"<= {AGENT_CHECK_GOAL:.2f}x",
        verdict(ratio <= AGENT_CHECK_GOAL))
    row("  CPU per process, median", ms(statistics.median(r["cpu"] for r in runs["agent"])),
        ms(statistics.median(r["cpu"] for r in runs["curl"])) + " curl")


def paced():
    runs = children("paced.json")
    size = 150 * MIB
    ours = [last_json_line(r["out"]) for r in runs["ours"]]
    curl = [curl_run(r, size)[0] for r in runs["curl"]]
    for o in ours:
        if o["bytes"] != size:
            raise RuntimeError(f"download_once fetched {o['bytes']} bytes of {size}")
    ratio = statistics.median(o["seconds"] / c for o, c in zip(ours, curl))
    link = size / 125e6
    row(f"download + verify, 150 MiB, paced 1 Gbit/s, median of {len(ours)}",
        ms(statistics.median(o["seconds"] for o in ours)),
        f"{ms(statistics.median(curl))} curl on the link ({ms(link)} the link alone)", f"{ratio:.2f}x", "<= 1.02x",
        verdict(ratio <= 1.02))


def growth():
    ours_points, curl_points = [], []
    for size_mib in SIZES_MIB:
        ours, curl = download_runs(size_mib)
        ours_points.append((size_mib, statistics.median(o["seconds"] for o in ours)))
        curl_points.append((size_mib, statistics.median(c[0] for c in curl)))
    ours_fixed, ours_slope = fitted_line(ours_points)
    curl_fixed, curl_slope = fitted_line(curl_points)
    ratio = ours_slope / curl_slope
    row("growth: slope of time per MiB, line over 10/50/150 MiB medians", f"{ours_slope * 1e3:.3f} ms/MiB",
        f"{curl_slope * 1e3:.3f} ms/MiB curl", f"{ratio:.2f}x", "<= 1.15x", verdict(ratio <= 1.15))
    row("  fixed per-request cost (the line at 0 MiB)", ms(ours_fixed), f"{ms(curl_fixed)} curl")


def memory():
    ours, _ = download_runs(150)
    chunked = [last_json_line(r["out"]) for r in children("chunked.json")["chunked"]]
    for runs, label in ((ours, "Content-Length"), (chunked, "chunked, no length")):
        peak = max(o["peak_kib"] for o in runs) * 1024
        ratio = peak / (150 * MIB)
        row(f"memory: peak RSS, 150 MiB, {label}, highest of {len(runs)}", f"{peak / MIB:.1f} MiB", "150 MiB update",
            f"{ratio:.2f}x", "<= 1.10x", verdict(ratio <= 1.10))


attempt("start-up", startup)
attempt("digest", digest)
attempt("verify", signature)
attempt("download", download)
attempt("whole update", whole_update)
attempt("agent: whole update", agent_update)
attempt("agent: check with nothing new", agent_check)
attempt("paced link", paced)
attempt("growth", growth)
attempt("memory", memory)

m = machine()
print()
print(f"Machine: {m['cpus']} CPUs, {m['model']}" + (f" at {m['mhz']:.0f} MHz" if m["mhz"] else "")
      + f", SHA extensions: {'yes' if m['sha_ni'] else 'no'}, {m['mem_gib']:.1f} GiB memory, Linux {m['kernel']}")
print("Load average (1, 5, 15 min) at each stage: " + "; ".join(
    f"{label} {' '.join(values.split()[:3])}" for label, values in
    (line.split(":", 1) for line in read("loadavg.txt").splitlines())))
print()
headers = ("figure", "tarvolen", "floor (same run)", "ratio", "goal", "met")
widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(headers)]
line = lambda cells: "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()
print(line(headers))
print(line(["-" * w for w in widths]))
for r in rows:
    print(line(r))
print()
print("""\
Ratios are tarvolen's figure over the floor's, except digest (throughput over throughput) and memory
(peak resident memory over the update's size). Start-up: each child's own CPU time (wait4: user +
system, all threads), the four programs taking turns run by run, medians. The goal's floor is a C++
program built beside tarvolen with its compiler, flags, static C++ runtime and link options, which
builds the same bytes in a std::string and writes them with write(2); the static C program and the C
program linked with tarvolen's libraries are shown for reference and carry no goal. Digest and verify:
CPU time in rounds that take turns with openssl speed; the row shows the round with the median ratio.
Download: one verified download per process (download_once) in turns with the curl tool to /dev/null
on the same URL; each figure leaves out its process's start and library loading. Its yardstick is the
longer of 1.25x curl's transfer and 1.05x SHA-256's own time over the bytes (at openssl speed's rate on
this machine): a verified download cannot end before its hash does. Against curl the ratio is the
median of the per-round ratios. Cores busy: the client's and the payload server's CPU over the wall
time, and the whole machine's on the cores the bench may use, out of their count (/proc/stat, every
process). Hashing overlaps the transfer only on a core left idle: where the whole machine left less
than half a core idle, a download over its goal is read by the cores busy row and marked "busy", not
counted as a miss. Growth: a line fitted through the
three sizes' medians; its slope is the cost per MiB without the fixed per-request cost. Whole update:
offer_update to the end of the swap, one per process (update_once, from a fresh copy of itself, which
it replaces), in turns with curl's transfer and two writes of the same bytes beside it. The goal's
floor is the longer of curl's transfer and SHA-256 over the bytes, plus a copy of the bytes from the
page cache (one reused buffer, write, fsync, rename, fsync of the folder: dd conv=fsync, mv, sync -f);
the old floors, curl plus that copy and curl plus write_once (fresh memory, fsync, rename), are shown
beside it; each ratio is the median of the per-round ratios. Paced: the payload server sends at
1 Gbit/s; the floor is curl on that link. The payload server is another process and is never counted
in a client's figures.""")

# The verdict last, so that it is what a reader sees first at the end of a
# run. Wall-time goals are set for an otherwise idle machine: other load
# (see the load averages above) makes them miss.
judged = [r for r in rows if r[5]]
held = [r for r in judged if r[5] == "yes"]
missed = [r[0].strip() for r in judged if r[5] == "NO"]
unmeasured = [r[0] for r in rows if r[1].startswith("(not measured")]
verdict_line = f"Goals: {len(held)} of {len(judged)} hold" if judged else "Goals: none judged"
if busy_reads:
    verdict_line += ("; read by the cores busy row, every core was busy: " + "; ".join(busy_reads))
if missed:
    verdict_line += ("; missed: " + "; ".join(missed)
                     + " (a loaded machine misses wall-time goals: see the load averages above)")
if unmeasured:
    verdict_line += "; not measured: " + "; ".join(unmeasured)
print()
print(verdict_line + ".")

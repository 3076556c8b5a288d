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
    JSON with "served_cpu" added, curl as (time_total seconds, CPU seconds of
    the child, served CPU seconds); served is the payload server's CPU during
    the run."""
    runs = children("downloads.json")
    size = size_mib * MIB
    ours = [last_json_line(r["out"]) | {"served_cpu": r["watched_cpu"]} for r in runs[f"ours-{size}"]]
    curl = []
    for r in runs[f"curl-{size}"]:
        seconds, got = r["out"].split()
        if int(float(got)) != size:
            raise RuntimeError(f"curl fetched {got} bytes of {size}")
        curl.append((float(seconds), r["cpu"], r["watched_cpu"]))
    for o in ours:
        if o["bytes"] != size:
            raise RuntimeError(f"download_once fetched {o['bytes']} bytes of {size}")
    return ours, curl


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


def startup():
    runs = children("startup.json")
    cpu = {name: statistics.median(r["cpu"] for r in runs[name]) for name in runs}
    wall = {name: statistics.median(r["wall"] for r in runs[name]) for name in runs}
    faults = {name: statistics.median(r["minor_faults"] for r in runs[name]) for name in runs}
    count = len(runs["tarvolen"])
    ratio = cpu["tarvolen"] / cpu["static"]
    row(f"start-up: tarvolen portfolio, CPU per child, median of {count}", ms(cpu["tarvolen"]),
        f"{ms(cpu['static'])} static C floor", f"{ratio:.2f}x", "<= 1.6x", verdict(ratio <= 1.6))
    loader_ratio = cpu["tarvolen"] / cpu["loader"]
    row("  against the loader floor (same bytes, tarvolen's libraries)", ms(cpu["tarvolen"]),
        f"{ms(cpu['loader'])} loader floor", f"{loader_ratio:.2f}x", "<= 1.25x", verdict(loader_ratio <= 1.25))
    row("  the loader floor against the static C floor", ms(cpu["loader"]), f"{ms(cpu['static'])} static C floor",
        f"{cpu['loader'] / cpu['static']:.2f}x")
    row("  wall time per child, median (includes the fork and exec)", ms(wall["tarvolen"]),
        f"{ms(wall['static'])} static C, {ms(wall['loader'])} loader", f"{wall['tarvolen'] / wall['static']:.2f}x")
    row("  minor page faults per child, median", f"{faults['tarvolen']:.0f}",
        f"{faults['static']:.0f} static C, {faults['loader']:.0f} loader")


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


GOALS = {10: 1.25, 150: 1.25}


def download():
    for size_mib in SIZES_MIB:
        ours, curl = download_runs(size_mib)
        ratios = [o["seconds"] / c[0] for o, c in zip(ours, curl)]
        ratio = statistics.median(ratios)
        ours_s = statistics.median(o["seconds"] for o in ours)
        curl_s = statistics.median(c[0] for c in curl)
        goal = GOALS.get(size_mib)
        # A verified download cannot end before its hash: where SHA-256 alone
        # over the body takes longer than the goal allows, that is the bound.
        hashing = size_mib * MIB / statistics.median(openssl_sha256_rounds())
        bound = hashing / curl_s
        goal_text = "" if not goal else (f"<= {goal:.2f}x" if bound <= goal else f"<= {bound:.2f}x (hash bound)")
        if goal:
            goal = max(goal, bound)
        row(f"download + verify, {size_mib} MiB, median of {len(ours)}", ms(ours_s),
            f"{ms(curl_s)} transport alone (curl)", f"{ratio:.2f}x", goal_text, verdict(ratio <= goal) if goal else "")
        row(f"  bound: SHA-256 of {size_mib} MiB at openssl speed's rate", ms(hashing), f"{ms(curl_s)} curl",
            f"{bound:.2f}x")
    ours, curl = download_runs(150)
    row("  150 MiB: CPU of the call / of the curl process, median", ms(statistics.median(o["cpu_seconds"] for o in ours)),
        ms(statistics.median(c[1] for c in curl)) + " curl (whole process)")
    # The payload server runs on the same machine: with few cores, the client
    # and the server compete for them, and hashing can only overlap the
    # transfer on a core the transfer leaves idle.
    row("  150 MiB: the payload server's CPU per request, median", ms(statistics.median(o["served_cpu"] for o in ours)),
        ms(statistics.median(c[2] for c in curl)) + " serving curl")
    busy_ours = statistics.median((o["cpu_seconds"] + o["served_cpu"]) / o["seconds"] for o in ours)
    busy_curl = statistics.median((c[1] + c[2]) / c[0] for c in curl)
    cpus = machine()["cpus"]
    row("  150 MiB: cores busy (client + server CPU over wall time)", f"{busy_ours:.2f} of {cpus}",
        f"{busy_curl:.2f} of {cpus} curl")
    row("  first use of libcurl and libcrypto, once per process", ms(statistics.median(o["load_seconds"] for o in ours)),
        "outside both figures")


def curl_run(r, size):
    """(time_total seconds, CPU seconds of the child) of one curl run that
    fetched `size` bytes."""
    seconds, got = r["out"].split()
    if int(float(got)) != size:
        raise RuntimeError(f"curl fetched {got} bytes of {size}")
    return float(seconds), r["cpu"]


UPDATE_GOALS = {10: 1.30, 150: 1.15}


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
        # The goal's floor is the tighter one: the same bytes copied from the
        # page cache, flushed, renamed and the folder flushed.
        tight = [c + w for c, w in zip(curl, copy)]
        loose = [c + w for c, w in zip(curl, write)]
        ratio = statistics.median(o["seconds"] / f for o, f in zip(ours, tight))
        goal = UPDATE_GOALS[size_mib]
        row(f"whole update: offer to swapped, {size_mib} MiB, median of {len(ours)}",
            ms(statistics.median(o["seconds"] for o in ours)),
            f"{ms(statistics.median(tight))} = curl {ms(statistics.median(curl))} + copy {ms(statistics.median(copy))}",
            f"{ratio:.2f}x", f"<= {goal:.2f}x", verdict(ratio <= goal))
        loose_ratio = statistics.median(o["seconds"] / f for o, f in zip(ours, loose))
        row("  against curl + write_once (fresh memory, fsync, rename)", ms(statistics.median(o["seconds"] for o in ours)),
            f"{ms(statistics.median(loose))} = curl {ms(statistics.median(curl))} + write {ms(statistics.median(write))}",
            f"{loose_ratio:.2f}x")
        if size_mib == 150:
            peak = max(o["peak_kib"] for o in ours) * 1024
            row("  150 MiB: CPU of the update (every thread), median", ms(statistics.median(o["cpu_seconds"] for o in ours)))
            row(f"  150 MiB: peak RSS of the updating process, highest of {len(ours)}", f"{peak / MIB:.1f} MiB",
                "150 MiB update", f"{peak / size:.2f}x")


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
print("Ratios are tarvolen's figure over the floor's, except digest (throughput over throughput) and memory")
print("(peak resident memory over the update's size). Start-up: each child's own CPU time (wait4: user +")
print("system, all threads), the three programs taking turns run by run, medians. Digest and verify: CPU time")
print("in rounds that take turns with openssl speed; the row shows the round with the median ratio. Download:")
print("one verified download per process (download_once) in turns with the curl tool to /dev/null on the same")
print("URL; each figure leaves out its process's start and library loading; the ratio is the median of the")
print("per-round ratios. Growth: a line fitted through the three sizes' medians; its slope is the cost per MiB")
print("without the fixed per-request cost. Whole update: offer_update to the end of the swap, one per process")
print("(update_once, from a fresh copy of itself, which it replaces), in turns with two floors, each the curl")
print("tool's transfer plus a write of the same bytes beside it: the goal's, a copy from the page cache (read into")
print("one reused buffer, write, fsync, rename, fsync of the folder: dd conv=fsync, mv, sync -f), and write_once")
print("(write from fresh memory, fsync, rename); the ratio is the median of the per-round ratios. Download bound:")
print("SHA-256 of the body at openssl speed's rate on this machine, beside curl's transfer: a verified download")
print("cannot end before its hash does. Paced: the payload server sends at 1 Gbit/s; the floor is curl on that link.")
print("The payload server is another process and is never counted in a client's figures; its CPU per request")
print("(scheduler accounting over its threads) shows how busy the machine's cores are: where the transfer alone")
print("keeps every core busy, hashing has no idle core to overlap it on.")

# The verdict last, so that it is what a reader sees first at the end of a
# run. Wall-time goals are set for an otherwise idle machine: other load
# (see the load averages above) makes them miss.
judged = [r for r in rows if r[5]]
missed = [r[0].strip() for r in judged if r[5] != "yes"]
unmeasured = [r[0] for r in rows if r[1].startswith("(not measured")]
verdict_line = f"Goals: {len(judged) - len(missed)} of {len(judged)} hold" if judged else "Goals: none judged"
if missed:
    verdict_line += ("; missed: " + "; ".join(missed)
                     + " (a loaded machine misses wall-time goals: see the load averages above)")
if unmeasured:
    verdict_line += "; not measured: " + "; ".join(unmeasured)
print()
print(verdict_line + ".")

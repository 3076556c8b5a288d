#!/usr/bin/env python3
"""Prints the benchmark table from the files bench/run.sh left in its work
directory: figures, the reference measured in the same run, the ratio and the
goal it is read against.

Usage: report.py <work dir>
"""
import json
import os
import re
import statistics
import sys

MIB = 1024 * 1024
work = sys.argv[1]


def path(name):
    return os.path.join(work, name)


def read(name):
    with open(path(name)) as f:
        return f.read()


# ---- inputs -------------------------------------------------------------------

def hyperfine_results():
    """command name -> (median wall seconds, mean CPU seconds, runs) over all rounds"""
    times, cpu = {}, {}
    for name in sorted(n for n in os.listdir(work) if n.startswith("startup-") and n.endswith(".json")):
        for r in json.loads(read(name))["results"]:
            times.setdefault(r["command"], []).extend(r["times"])
            cpu.setdefault(r["command"], []).append(r["user"] + r["system"])
    return {c: (statistics.median(times[c]), statistics.mean(cpu[c]), len(times[c])) for c in times}


def bench_runs():
    """Every run of update_bench: the download run and the digest and signature rounds."""
    runs = []
    for name in sorted(n for n in os.listdir(work) if n.startswith("update_bench") and n.endswith(".json")):
        runs.extend(json.loads(read(name))["benchmarks"])
    return runs


def run_base(run):
    """The benchmark's name and argument, without its settings ("/iterations:2", "/real_time")."""
    return "/".join(p for p in run["run_name"].split("/") if ":" not in p and p != "real_time")


UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def bench_median(runs, family, arg=None):
    """(real seconds, cpu seconds) per iteration: the median over repetitions."""
    name = family if arg is None else f"{family}/{arg}"
    rows = [r for r in runs if run_base(r) == name]
    errors = [r.get("error_message", "") for r in rows if r.get("error_occurred")]
    if errors:
        raise RuntimeError(f"{name}: {errors[0]}")
    med = [r for r in rows if r.get("run_type") == "aggregate" and r.get("aggregate_name") == "median"]
    if not med:
        raise RuntimeError(f"{name}: no result")
    unit = UNIT_SECONDS[med[0]["time_unit"]]
    return med[0]["real_time"] * unit, med[0]["cpu_time"] * unit


def bench_best(runs, family, arg=None):
    """(real seconds, cpu seconds) per iteration: the fastest repetition, the
    one least disturbed by other work on the machine."""
    name = family if arg is None else f"{family}/{arg}"
    rows = [r for r in runs if run_base(r) == name and r.get("run_type") == "iteration"]
    errors = [r.get("error_message", "") for r in rows if r.get("error_occurred")]
    if errors or not rows:
        raise RuntimeError(f"{name}: {errors[0] if errors else 'no result'}")
    unit = UNIT_SECONDS[rows[0]["time_unit"]]
    return min(r["real_time"] for r in rows) * unit, min(r["cpu_time"] for r in rows) * unit


# openssl speed and our CPU-bound benchmarks take turns over several rounds;
# each round gives one pair, measured close together in time.
def openssl_sha256_rounds():
    """bytes per second, one per round; -mr prints "+F:<n>:sha256:<bytes/s>"."""
    return [float(x) for x in re.findall(r"^\+F:\d+:sha256:([\d.]+)", read("openssl-sha256.txt"), re.M)]


def openssl_ed25519_verify_rounds():
    """seconds per verification, one per round; -mr prints "+F6:<n>:253:Ed25519:<signs/s>:<verifies/s>"."""
    found = re.findall(r"^\+F6:\d+:\d+:Ed25519:[\d.]+:([\d.]+)", read("openssl-ed25519.txt"), re.M)
    return [1.0 / float(x) for x in found]


def our_rounds(kind, family):
    """CPU seconds per iteration of `family`, one per round of update_bench-<kind>-<round>.json."""
    names = sorted((n for n in os.listdir(work) if n.startswith(f"update_bench-{kind}-")),
                   key=lambda n: int(n.rsplit("-", 1)[1].split(".")[0]))
    return [bench_best(json.loads(read(n))["benchmarks"], family)[1] for n in names]


def median_round(ours, reference, ratio):
    """The round whose ratio is the median (the lower middle one for an even
    count): (ours, reference, ratio), three figures that belong together."""
    if not ours or len(ours) != len(reference):
        raise RuntimeError(f"{len(ours)} runs of ours against {len(reference)} of the reference")
    rounds = sorted((ratio(o, r), o, r) for o, r in zip(ours, reference))
    middle = rounds[(len(rounds) - 1) // 2]
    return middle[1], middle[2], middle[0]


def dgst_best_seconds():
    """openssl dgst -sha256 of the 150 MiB payload, wall seconds (bash's time, one line per run): the fastest."""
    return min(float(x) for x in read("dgst-150.txt").split())


def curl_seconds(size):
    times = []
    for line in read(f"curl-{size}.txt").split("\n"):
        if line.strip():
            seconds, got = line.split()
            if int(float(got)) != size:
                raise RuntimeError(f"curl fetched {got} bytes of {size}")
            times.append(float(seconds))
    return times


def curl_median_seconds(size):
    return statistics.median(curl_seconds(size))


def loader_statistics():
    text = read("ld-statistics.txt")
    total = [int(x) for x in re.findall(r"total startup time in dynamic loader: (\d+) cycles", text)]
    reloc = [int(x) for x in re.findall(r"time needed for relocation: (\d+) cycles", text)]
    count = [int(x) for x in re.findall(r"^\s*\d+:\s+number of relocations: (\d+)", text, re.M)]
    libs = sum(1 for line in read("ldd.txt").splitlines() if "=>" in line)
    return statistics.median(total), statistics.median(reloc), statistics.median(count), libs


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
notes = []


def row(figure, ours, reference="", ratio="", goal="", met=""):
    rows.append((figure, ours, reference, ratio, goal, met))


def verdict(ok):
    return "yes" if ok else "NO"


def attempt(label, fn):
    try:
        fn()
    except (OSError, KeyError, ValueError, AttributeError, RuntimeError, StopIteration) as e:
        row(label, f"(not measured: {e})", "")


m = machine()


def ms(seconds):
    return f"{seconds * 1e3:.2f} ms"


def startup():
    res = hyperfine_results()

    def report(cmd, goal):
        (ours, ours_cpu, runs), (floor, floor_cpu, _) = res[f"tarvolen {cmd}"], res[f"floor {cmd}"]
        row(f"start-up: tarvolen {cmd}, median of {runs}", ms(ours), f"{ms(floor)} static C", f"{ours / floor:.1f}x")
        cpu_ratio = ours_cpu / floor_cpu
        row("  the same in CPU time (user + system)", ms(ours_cpu), f"{ms(floor_cpu)} static C", f"{cpu_ratio:.1f}x",
            "<= 2.5x" if goal else "", verdict(cpu_ratio <= 2.5) if goal else "")

    report("portfolio", True)
    _, floor_cpu, _ = res["floor portfolio"]
    _, loader_cpu, _ = res["loader floor"]
    row("  static C's bytes, tarvolen's libraries, CPU", ms(loader_cpu), "", f"{loader_cpu / floor_cpu:.1f}x")
    total, reloc, count, libs = loader_statistics()
    if m["mhz"]:
        cyc = lambda cycles: ms(cycles / (m["mhz"] * 1e6))
        row("  in the dynamic loader (LD_DEBUG)", cyc(total), f"{libs} libraries, {count} relocations ({cyc(reloc)})")
    faults = {k: json.loads(read(f"faults-{k}.json"))["minor_faults"] for k in ("tarvolen", "floor", "loader")}
    row("  minor page faults per run", f"{faults['tarvolen']:.0f}",
        f"{faults['floor']:.0f} static C, {faults['loader']:.0f} loader floor")
    report("demo", False)


def digest():
    ours_rounds = our_rounds("sha256", "BM_sha256_hex/157286400")
    cpu, bps, ratio = median_round(ours_rounds, openssl_sha256_rounds(), lambda c, b: (150 * MIB / c) / b)
    row(f"digest: sha256_hex, 150 MiB, CPU, {len(ours_rounds)} rounds", f"{150 / cpu:.0f} MiB/s",
        f"{bps / MIB:.0f} MiB/s openssl speed", f"{ratio:.2f}", ">= 0.90", verdict(ratio >= 0.90))


def signature():
    reference = openssl_ed25519_verify_rounds()
    ours, ref, ratio = median_round(our_rounds("ed25519", "BM_verify_ed25519_signature"), reference, lambda c, r: c / r)
    row("signature: verify_ed25519_signature, CPU", f"{ours * 1e6:.0f} us/call", f"{ref * 1e6:.0f} us openssl speed",
        f"{ratio:.2f}x")
    raw, raw_ref, raw_ratio = median_round(our_rounds("ed25519", "BM_openssl_ed25519_verify"), reference,
                                           lambda c, r: c / r)
    row("  OpenSSL alone, key loaded per call", f"{raw * 1e6:.0f} us/call", f"{raw_ref * 1e6:.0f} us openssl speed",
        f"{raw_ratio:.2f}x")


def download():
    runs = bench_runs()
    size = 150 * MIB
    # The fastest run of each, ours and the two tools: the least disturbed
    # by other work, which at this size moves wall times by a multiple.
    curl = min(curl_seconds(size))
    dgst = dgst_best_seconds()
    limit = curl + dgst
    total, _ = bench_best(runs, "BM_download_and_verify", size)
    ratio = total / limit
    row("download: 150 MiB, verification included, best", f"{150 / total:.0f} MiB/s ({total * 1e3:.0f} ms)",
        f"{limit * 1e3:.0f} ms transport + digest limit", f"{ratio:.2f}x", "<= 1.5x", verdict(ratio <= 1.5))
    row("  transport + digest limit, best", f"{limit * 1e3:.0f} ms",
        f"curl tool to /dev/null {curl * 1e3:.0f} ms + openssl dgst -sha256 {dgst * 1e3:.0f} ms")
    # The tool's process start and file reads weigh on openssl dgst; the same
    # limit with the digest at openssl speed's rate from this run is stricter.
    speed = max(openssl_sha256_rounds())
    strict = curl + size / speed
    row("  the same with the digest at openssl speed's rate", f"{strict * 1e3:.0f} ms",
        f"curl tool {curl * 1e3:.0f} ms + {size / speed * 1e3:.0f} ms at {speed / MIB:.0f} MiB/s",
        f"{total / strict:.2f}x")
    median, _ = bench_median(runs, "BM_download_and_verify", size)
    row("  the download, median", f"{median * 1e3:.0f} ms",
        f"{curl_median_seconds(size) * 1e3:.0f} ms curl tool, median")
    for family, label in (("BM_http_get_discard", "transport alone, body discarded"),
                          ("BM_http_get_hold", "transport, body held as the download holds it")):
        t, _ = bench_median(runs, family, size)
        row(f"  {label}", f"{150 / t:.0f} MiB/s ({t * 1e3:.0f} ms)", f"{curl * 1e3:.0f} ms curl tool",
            f"{t / curl:.2f}x")
    touch, _ = bench_median(runs, "BM_fresh_buffer_first_touch", size)
    row("  first write to a fresh 150 MiB heap buffer", f"{touch * 1e3:.0f} ms", "page faults; curl's /dev/null has none")
    touch, _ = bench_median(runs, "BM_download_buffer_first_touch", size)
    row("  the same into the download's buffer", f"{touch * 1e3:.0f} ms", "reserved, committed as it fills")
    verify, _ = bench_median(runs, "BM_verification", size)
    row("  verification alone (digest, signature)", f"{verify * 1e3:.0f} ms")


def memory():
    for name, label in (("peak.json", "Content-Length"), ("peak-chunked.json", "chunked")):
        p = json.loads(read(name))
        peak = p["peak_kib"] * 1024
        ratio = peak / p["bytes"]
        row(f"memory: peak RSS, 150 MiB, {label}", f"{peak / MIB:.0f} MiB", f"{p['bytes'] / MIB:.0f} MiB update",
            f"{ratio:.2f}x", "<= 1.3x", verdict(ratio <= 1.3))
        row("  before the call; the call's faults", f"{p['baseline_peak_kib'] / 1024:.0f} MiB",
            f"{p['minor_faults']} page faults in {p['seconds'] * 1e3:.0f} ms")


def growth():
    # Best of 3 repetitions per size: the spread across sizes is the figure,
    # and a burst of other work in one repetition should not make it.
    runs = bench_runs()
    per_mib, curl_per_mib = [], []
    for mib in (10, 50, 150):
        total, _ = bench_best(runs, "BM_download_and_verify", mib * MIB)
        verify, _ = bench_best(runs, "BM_verification", mib * MIB)
        curl = min(curl_seconds(mib * MIB))
        per_mib.append(total / mib)
        curl_per_mib.append(curl / mib)
        row(f"growth: {mib} MiB, time per MiB, best", f"{total * 1e3 / mib:.2f} ms (verify {verify * 1e3 / mib:.2f})",
            f"{curl * 1e3 / mib:.2f} ms curl tool, best")
    spread = max(per_mib) / min(per_mib)
    # A fixed cost per request (connection, scheduling on a loaded machine)
    # weighs more on small sizes; the curl tool's own spread shows it.
    curl_spread = max(curl_per_mib) / min(curl_per_mib)
    row("  largest / smallest time per MiB", f"{spread:.2f}x", f"{curl_spread:.2f}x curl tool", "", "<= 1.5x",
        verdict(spread <= 1.5))


attempt("start-up", startup)
attempt("digest", digest)
attempt("signature", signature)
attempt("download", download)
attempt("memory", memory)
attempt("growth", growth)

load_start = read("loadavg-start.txt").split()[:3]
load_end = read("loadavg-end.txt").split()[:3]
print()
print(f"Machine: {m['cpus']} CPUs, {m['model']}" + (f" at {m['mhz']:.0f} MHz" if m["mhz"] else "")
      + f", SHA extensions: {'yes' if m['sha_ni'] else 'no'}, {m['mem_gib']:.1f} GiB memory, Linux {m['kernel']}")
print(f"Load average at start {' '.join(load_start)}, at end {' '.join(load_end)} (other work on the machine "
      "skews wall times)")
print()
headers = ("figure", "tarvolen", "reference (same run)", "ratio", "goal", "met")
widths = [max(len(h), *(len(r[i]) for r in rows)) for i, h in enumerate(headers)]
line = lambda cells: "  ".join(c.ljust(w) for c, w in zip(cells, widths)).rstrip()
print(line(headers))
print(line(["-" * w for w in widths]))
for r in rows:
    print(line(r))
print()
print("Ratios: start-up, signature and download are tarvolen's time over the reference's; digest is")
print("tarvolen's throughput over the reference's; memory is peak resident memory over the update's size.")
print("The download's reference is the transport + digest limit: the curl tool fetching the same 150 MiB to")
print("/dev/null plus openssl dgst -sha256 of the same bytes from the page cache, both in this run.")
print("Start-up is wall and CPU time (medians); download and growth are wall times, the best run of each")
print("(the download's median beside it). Digest and signature")
print("are CPU times over rounds in which ours and openssl speed take turns; the row shows the round with")
print("the median ratio. Memory is the downloading process's own peak (getrusage ru_maxrss); the server is")
print("another process and is not counted.")

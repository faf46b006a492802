# SPDX-License-Identifier: Apache-2.0
"""The published performance figures, from one run of symwarp_compare per
thread count: the tables in docs/performance.md and README.md (between their
<!-- figures:... --> markers) and the plot docs/throughput.png.

    /usr/bin/python3 bench/figures.py [--build=build] [--threads=1,2,4,8,15] [--reps=5]
                             [--size=4096] [--print-only]

Run it on an idle machine from the source tree after a Release build; it
takes about 5 minutes (1, 2, 4, 8 and 15 threads). Every row says the steal
time it was measured with; rows above 3% are marked "!" and should be
measured again. It also runs symwarp_vector_throughput on one core and on
all at once just before and just after the all-core rows, to show whether
the host let every core run at full rate while they were taken, and
symwarp_band_rate on every core at once, to show what each core delivers of
an all-core call and what the static schedule makes of it.
"""

import argparse
import os
import platform
import re
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SAMPLERS = ("cubic", "Lanczos-3")


def run_compare(exe, size, threads, reps):
    """Rows of the all-threads table of one symwarp_compare run, by sampler:
    dict(copy, opencv, portable, symwarp, steal) and the kernels line."""
    cmd = [str(exe), f"--size={size}", f"--threads={threads}", f"--reps={reps}",
           "--no-single", "--no-small"]
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    out = subprocess.run(cmd, env=env, check=True, capture_output=True, text=True).stdout
    print(out, file=sys.stderr)
    rows = {}
    for line in out.splitlines():
        fields = line.split()
        if fields and fields[0] in SAMPLERS and len(fields) == 8:
            copy, opencv, portable, symwarp = (float(v) for v in fields[1:5])
            rows[fields[0]] = dict(copy=copy, opencv=opencv, portable=portable, symwarp=symwarp,
                                   steal=fields[7])
    if set(rows) != set(SAMPLERS):
        sys.exit(f"unexpected output of {' '.join(cmd)}:\n{out}")
    kernels = next((l for l in out.splitlines() if l.startswith("symwarp kernels")), "")
    return rows, kernels


def add_rate(exe, cpus):
    """512-bit additions per ns on each of `cpus` at once (symwarp_vector_throughput
    --at), as a list; None where it cannot run."""
    if not exe.exists():
        return None
    run = subprocess.run([str(exe), "--at=" + ",".join(map(str, cpus))],
                         capture_output=True, text=True)
    rates = [float(r) for r in re.findall(r"512-bit add\s+([0-9.]+) per ns", run.stdout)]
    return rates if run.returncode == 0 and len(rates) == len(cpus) else None


def clock_note(alone, before, after, threads):
    """How much of one core's vector rate each core kept while all ran,
    around the all-core rows (add_rate lists: the last core alone, every core
    just before and just after): a core at under 80% of one alone shares its
    physical core or is slowed by a neighbour."""
    if not alone or not before or not after:
        return ""
    one = alone[0]

    def spread(rates):
        slow = sum(r < 0.8 * one for r in rates)
        return f"{min(rates):.2f} to {max(rates):.2f} ({slow} of them under 80% of one alone)"

    return (f" Vector adds (512-bit, per core): {one:.2f} per ns on one core; with all"
            f" {len(before)} busy {spread(before)} just before the {threads}-thread rows,"
            f" {spread(after)} just after.")


def band_rates(build, size, cpus):
    """Mpx/s of one thread on each of `cpus` at once, each warping its share
    of a size x size frame (symwarp_band_rate), by sampler; None if missing."""
    exe = Path(build) / "bench" / "symwarp_band_rate"
    if not exe.exists():
        return None
    rows = -(-size // len(cpus))
    env = dict(os.environ, OMP_NUM_THREADS="1")
    rates = {}
    for lanczos, sampler in enumerate(SAMPLERS):
        procs = [subprocess.Popen(["taskset", "-c", str(c), str(exe), f"--rows={rows}",
                                  f"--width={size}", f"--lanczos={lanczos}"],
                                  stdout=subprocess.PIPE, text=True, env=env) for c in cpus]
        rates[sampler] = []
        for p in procs:
            out, _ = p.communicate()
            match = re.match(r"([0-9.]+) Mpx/s", out)
            if p.returncode != 0 or not match:
                return None
            rates[sampler].append(float(match.group(1)))
    return rates


def balance_table(rates, results, threads):
    """Per-core rates with every core busy against the all-thread call: the
    sum is what balanced rows could reach, cores x slowest what equal
    static blocks can."""
    n = threads[-1]
    lines = ["| sampler | one thread alone | each core, all busy | sum (balanced rows)"
             " | cores x slowest (static blocks) | measured call |",
             "|---|---|---|---|---|---|"]
    for sampler in SAMPLERS:
        r, alone = rates[sampler], results[threads[0]][sampler]["symwarp"]
        measured = results[n][sampler]["symwarp"]
        lines.append(f"| {sampler} | {alone:.0f} | {min(r):.0f} to {max(r):.0f}"
                     f" | {sum(r):.0f} ({sum(r) / alone:.1f}x)"
                     f" | {len(r) * min(r):.0f} ({len(r) * min(r) / alone:.1f}x)"
                     f" | {measured:.0f} ({measured / alone:.1f}x) |")
    return lines


def cpu_name():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown CPU"


def main_table(size, results, threads, floor_size, floor_rows):
    """One thread and all threads, both samplers, at `size`, then the
    one-thread rows at floor_size."""
    lines = ["| size | threads | sampler | copy | OpenCV | symwarp | vs OpenCV | share of copy"
             " | vs portable | steal |",
             "|---|---|---|---|---|---|---|---|---|---|"]

    def row(n_size, n, sampler, r):
        lines.append(f"| {n_size} | {n} | {sampler} | {r['copy']:.0f} | {r['opencv']:.0f}"
                     f" | {r['symwarp']:.0f} | {r['symwarp'] / r['opencv']:.2f}x"
                     f" | {100 * r['symwarp'] / r['copy']:.0f}%"
                     f" | {r['symwarp'] / r['portable']:.1f}x | {r['steal']} |")

    for n in (threads[0], threads[-1]):
        for sampler in SAMPLERS:
            row(size, n, sampler, results[n][sampler])
    if floor_rows:
        for sampler in SAMPLERS:
            row(floor_size, 1, sampler, floor_rows[sampler])
    return lines


def headline_table(size, results, threads):
    """The front page's rows: one thread and all threads at `size`, against
    OpenCV only (docs/performance.md has the full table)."""
    lines = [f"| {size} x {size} | threads | OpenCV | symwarp | vs OpenCV | steal |",
             "|---|---|---|---|---|---|"]
    for n in (threads[0], threads[-1]):
        for sampler in SAMPLERS:
            r = results[n][sampler]
            lines.append(f"| {sampler} | {n} | {r['opencv']:.0f} | {r['symwarp']:.0f}"
                         f" | {r['symwarp'] / r['opencv']:.2f}x | {r['steal']} |")
    return lines


def scaling_table(results, threads):
    lines = ["| threads | cubic | Lanczos-3 | OpenCV cubic | OpenCV Lanczos-4 | copy"
             " | cubic speed-up | Lanczos-3 speed-up | steal |",
             "|---|---|---|---|---|---|---|---|---|"]
    base = results[threads[0]]
    for n in threads:
        c, l = results[n]["cubic"], results[n]["Lanczos-3"]
        lines.append(f"| {n} | {c['symwarp']:.0f} | {l['symwarp']:.0f} | {c['opencv']:.0f}"
                     f" | {l['opencv']:.0f} | {c['copy']:.0f}"
                     f" | {c['symwarp'] / base['cubic']['symwarp']:.1f}x"
                     f" | {l['symwarp'] / base['Lanczos-3']['symwarp']:.1f}x"
                     f" | {c['steal']} / {l['steal']} |")
    return lines


def plot(results, threads, size, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8.5, 4.5), dpi=110)
    series = [("symwarp cubic", "cubic", "symwarp", "C0", "-"),
              ("symwarp Lanczos-3", "Lanczos-3", "symwarp", "C1", "-"),
              ("OpenCV cubic", "cubic", "opencv", "C0", "--"),
              ("OpenCV Lanczos-4", "Lanczos-3", "opencv", "C1", "--"),
              ("copy (memory floor)", "cubic", "copy", "0.5", ":")]
    for label, sampler, key, color, style in series:
        ax.plot(threads, [results[n][sampler][key] for n in threads], style, color=color,
                marker="o", label=label)
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    ax.set_xticks(threads, [str(n) for n in threads])
    ax.set_xlabel("threads")
    ax.set_ylabel("Mpx/s (output pixels of one pair)")
    ax.set_title(f"{size} x {size} frame pairs, spacing-64 knots")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize=8, loc="upper left", bbox_to_anchor=(1.02, 1.0))
    fig.tight_layout()
    fig.savefig(path)


def replace_between_markers(path, name, lines):
    text = path.read_text()
    begin, end = f"<!-- figures:{name} begin -->", f"<!-- figures:{name} end -->"
    pattern = re.compile(re.escape(begin) + ".*?" + re.escape(end), re.S)
    if not pattern.search(text):
        print(f"{path}: no {begin} ... {end} markers, left as it is", file=sys.stderr)
        return
    path.write_text(pattern.sub(lambda _: "\n".join([begin, *lines, end]), text))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--threads", default=None, help="default 1,2,4,8,...,all cores")
    parser.add_argument("--reps", type=int, default=5)
    parser.add_argument("--size", type=int, default=4096)
    parser.add_argument("--floor-size", type=int, default=2048,
                        help="one-thread rows also at this size (0: none)")
    parser.add_argument("--print-only", action="store_true", help="write no file")
    args = parser.parse_args()

    exe = Path(args.build) / "bench" / "symwarp_compare"
    if not exe.exists():
        sys.exit(f"{exe} missing: build first (cmake -DCMAKE_BUILD_TYPE=Release)")
    cpus = sorted(os.sched_getaffinity(0))
    cores = len(cpus)
    if args.threads:
        threads = [int(t) for t in args.threads.split(",")]
    else:
        threads = [n for n in (1, 2, 4, 8) if n < cores] + [cores]
    started = time.time()
    throughput = Path(args.build) / "bench" / "symwarp_vector_throughput"
    alone, before = add_rate(throughput, cpus[-1:]), None
    results, kernels = {}, ""
    for n in threads:
        if n == threads[-1] and n > 1:
            before = add_rate(throughput, cpus)
        results[n], kernels = run_compare(exe, args.size, n, args.reps)
    after = add_rate(throughput, cpus) if before else None
    clock = clock_note(alone, before, after, threads[-1])
    rates = None
    if threads[0] == 1 and threads[-1] == cores:
        rates = band_rates(args.build, args.size, cpus)
    floor_rows = None
    if args.floor_size:
        floor_rows, _ = run_compare(exe, args.floor_size, 1, args.reps)

    note = (f"Measured {time.strftime('%Y-%m-%d')} by `bench/figures.py` on {cpu_name()}"
            f" ({cores} cores); {kernels.removeprefix('symwarp kernels here: ')}."
            f" Mpx/s of one frame pair, median of {args.reps} warm calls per contender,"
            " alternating in one process; steal = share of the timed calls' CPU time the"
            " hypervisor gave to other guests, '!' above 3%." + clock)
    table = main_table(args.size, results, threads, args.floor_size, floor_rows)
    scaling = scaling_table(results, threads)
    balance = []
    if rates:
        balance = ["", f"Each core's share of the {threads[-1]}-thread call at {args.size} x"
                   f" {args.size}, one thread per core, all at once (`symwarp_band_rate`), Mpx/s:",
                   "", *balance_table(rates, results, threads)]
    print("\n".join([note, "", *table, "", *scaling, *balance]))
    print(f"({time.time() - started:.0f} s)", file=sys.stderr)
    if args.print_only:
        return
    plot(results, threads, args.size, ROOT / "docs" / "throughput.png")
    replace_between_markers(ROOT / "docs" / "performance.md", "table",
                            [note, "", *table, "", f"Scaling at {args.size} x {args.size}:",
                             "", *scaling, *balance, "",
                             "![throughput against threads](throughput.png)"])
    headline_note = (f"Mpx/s, measured {time.strftime('%Y-%m-%d')} on {cpu_name()} ({cores}"
                     " cores); the conditions and the full table: docs/performance.md.")
    replace_between_markers(ROOT / "README.md", "headline",
                            [*headline_table(args.size, results, threads), "", headline_note])


if __name__ == "__main__":
    main()

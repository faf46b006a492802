# SPDX-License-Identifier: Apache-2.0
"""Time per call against the team size while other processes keep CPUs busy.

A call is as slow as the slowest thread of its team: a team larger than the
CPUs that other programs leave free waits for a whole scheduler time slice
whenever one of its threads loses its CPU. For each number of busy CPUs this
starts that many spinning processes (each ends itself after --seconds and is
killed by its process id when its row is done), then times `symwarp.warp`
(cubic) on square frame pairs with the package's default team (the
automatic choice) and with each fixed team, in turns of a loop of calls
each so that all meet the same load, and prints the median per call, the default's ratio to the best fixed team, and the teams the
automatic choice picked. With --policy=passive (or any list) each wait
policy runs in a child process started with OMP_WAIT_POLICY set, since the
OpenMP runtime reads it only when it starts.

    python3 bench/busy_machine.py [--busy=0,2,half] [--sizes=64,256,1024,2048]
        [--teams=1,2,4,8,all] [--policy=default,passive] [--seconds-per-case=0.3]
"""

import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

SPINNER = "import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end: pass\n"


def cpu_count():
    return len(os.sched_getaffinity(0))


def steal_and_total():
    """(steal, total) jiffies over this process's CPUs, from /proc/stat."""
    allowed = os.sched_getaffinity(0)
    steal = total = 0
    with open("/proc/stat") as stat:
        for line in stat:
            name, *fields = line.split()
            if not name.startswith("cpu"):
                break
            if name == "cpu" or int(name[3:]) not in allowed:
                continue
            values = [int(v) for v in fields[:8]]
            steal += values[7]
            total += sum(values)
    return steal, total


ROUNDS = 5


def interleaved_medians(calls, seconds):
    """Median ms of each call over ROUNDS turns: in each, every call runs for
    its share of ``seconds``, after three calls that let the previous team's
    threads settle, so that every call meets the same stretch of the
    machine's load as a loop of such calls would."""
    times = {name: [] for name in calls}
    for _ in range(ROUNDS):
        for name, call in calls.items():
            for _ in range(3):
                call()
            end = time.perf_counter() + seconds / ROUNDS
            while time.perf_counter() < end or len(times[name]) < 5:
                start = time.perf_counter()
                call()
                times[name].append(time.perf_counter() - start)
    return {name: float(np.median(t) * 1e3) for name, t in times.items()}


def measure(sizes, teams, seconds):
    """{size: {team: ms}} with team "default" for the automatic choice, and
    the teams the automatic choice picked per size (least, most)."""
    import symwarp
    from symwarp import _threads

    rng = np.random.default_rng(1)
    times, picked = {}, {}
    automatic = _threads.automatic
    for n in sizes:
        src0, src1 = rng.random((2, n, n), dtype=np.float32)
        grid = max(2, n // 64 + 1)
        disp_y, disp_x = rng.uniform(-3, 3, (2, grid, grid)).astype(np.float32)
        knots = np.linspace(0, n - 1, grid, dtype=np.float32)
        out = (np.empty_like(src0), np.empty_like(src1))
        seen = []
        _threads.automatic = lambda *a: seen.append(automatic(*a)) or seen[-1]
        calls = {str(team): (lambda threads=None if team == "default" else team: symwarp.warp(
            src0, src1, disp_y, disp_x, knots, knots, out=out, threads=threads))
            for team in ["default"] + teams}
        times[n] = interleaved_medians(calls, seconds)
        _threads.automatic = automatic
        picked[n] = (min(seen), max(seen))
    return times, picked


def spinners(count, seconds):
    code = SPINNER.format(seconds=seconds)
    return [subprocess.Popen([sys.executable, "-c", code]) for _ in range(count)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--busy", default="0,2,half",
                        help="busy CPUs per row: numbers, or 'half' for half the CPUs")
    parser.add_argument("--sizes", default="64,256,1024,2048")
    parser.add_argument("--teams", default="1,2,4,8,all")
    parser.add_argument("--policy", default="default",
                        help="OMP_WAIT_POLICY values to compare; 'default' leaves it unset")
    parser.add_argument("--seconds-per-case", type=float, default=0.3)
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    cpus = cpu_count()
    sizes = [int(s) for s in args.sizes.split(",")]
    teams = sorted({cpus if t == "all" else int(t) for t in args.teams.split(",")})
    if args.child:  # one measurement in a process with the parent's wait policy
        times, picked = measure(sizes, teams, args.seconds_per_case)
        print(json.dumps({"times": times, "picked": picked}))
        return

    busy_rows = [cpus // 2 if b == "half" else int(b) for b in args.busy.split(",")]
    policies = args.policy.split(",")
    case_seconds = args.seconds_per_case * (len(teams) + 1) * len(sizes) * 2 + 30
    print(f"{cpus} CPUs; cubic, square frame pairs, spacing-64 knots; median ms per call;"
          f" 'default' is a call without threads=, 'picked' the teams it chose")
    header = ["busy", "policy", "size", "default"] + [str(t) for t in teams] + [
        "default / best", "picked", "steal"]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for busy in busy_rows:
        for policy in policies:
            env = dict(os.environ)
            env.pop("OMP_WAIT_POLICY", None)
            if policy != "default":
                env["OMP_WAIT_POLICY"] = policy
            load = spinners(busy, case_seconds)
            try:
                time.sleep(0.5)  # the spinners are running before the first call
                steal0, total0 = steal_and_total()
                child = subprocess.run(
                    [sys.executable, __file__, "--child", f"--sizes={args.sizes}",
                     f"--teams={','.join(map(str, teams))}",
                     f"--seconds-per-case={args.seconds_per_case}"],
                    env=env, capture_output=True, text=True, timeout=case_seconds)
                steal1, total1 = steal_and_total()
            finally:
                for process in load:
                    process.kill()
                for process in load:
                    process.wait()
            if child.returncode != 0:
                sys.exit(f"measurement failed:\n{child.stderr}")
            result = json.loads(child.stdout.splitlines()[-1])
            steal = 100 * (steal1 - steal0) / max(total1 - total0, 1)
            for n in sizes:
                row = result["times"][str(n)]
                best = min(row[str(t)] for t in teams)
                cells = [str(busy), policy, f"{n}^2", f"{row['default']:.3f}"]
                cells += [f"{row[str(t)]:.3f}" for t in teams]
                least, most = result["picked"][str(n)]
                cells += [f"{row['default'] / best:.2f}x",
                          str(least) if least == most else f"{least}-{most}", f"{steal:.1f}%"]
                print("| " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()

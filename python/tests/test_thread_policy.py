# SPDX-License-Identifier: Apache-2.0
"""Which team a call runs on, and that the team never changes a bit.

Observable: the OpenMP runtime starts a team's worker threads at the first
parallel loop that needs them (team size - 1 per calling thread) and keeps
them, so a fresh interpreter's thread count after one call tells the team
that call ran on. Cases that depend on the environment run in a fresh
interpreter each.
"""

import hashlib
import os
import subprocess
import sys
import textwrap
import threading

import numpy as np
import pytest

import symwarp
from symwarp import _threads
from warp_cases import bits, random_case

if not os.path.isdir("/proc/self/task"):
    pytest.skip("needs /proc/self/task", allow_module_level=True)

CHILD = textwrap.dedent("""
    import os, sys
    import numpy as np
    import symwarp
    from symwarp import _threads

    def threads():
        return len(os.listdir("/proc/self/task"))

    setup, size, call = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    named = []  # what the automatic choice named, when it was asked
    choose = _threads.automatic
    _threads.automatic = lambda *a: named.append(choose(*a)) or named[-1]
    frames = np.zeros((2, size, size), np.float32)
    field = np.zeros((4, 4), np.float32)
    knots = np.linspace(0, size - 1, 4).astype(np.float32)
    exec(setup)
    before = threads()
    eval(f"symwarp.warp(frames[0], frames[1], field, field, knots, knots, {call})")
    print(threads() - before + 1, named[0] if named else "-")
""")

ALL = len(os.sched_getaffinity(0))


@pytest.mark.parametrize("environment, setup, size, call, team", [
    # threads= wins over everything.
    ({}, "", 64, "threads=3", 3),
    ({"OMP_NUM_THREADS": "2"}, "symwarp.set_threads(1)", 64, "threads=3", 3),
    # Then the process default, also over the environment.
    ({"OMP_NUM_THREADS": "2"}, "symwarp.set_threads(4)", 64, "", 4),
    ({}, "cm = symwarp.default_threads(3); cm.__enter__()", 64, "", 3),
    # Then the user's own OpenMP setting: the environment, a per-thread limit.
    ({"OMP_NUM_THREADS": "2"}, "", 64, "", 2),
    ({}, "from threadpoolctl import threadpool_limits; "
         "limit = threadpool_limits(1, user_api='openmp')", 64, "", 1),
    # A team larger than the CPUs is allowed.
    ({}, "", 64, f"threads={ALL + 2}", ALL + 2),
    # The automatic choice: checked against what it named below.
    ({}, "", 64, "", None),
    ({}, "", 512, "method='lanczos3'", None),
], ids=["call", "call-over-default-and-env", "default-over-env", "context-manager",
        "environment", "threadpoolctl", "more-than-cpus", "auto-small", "auto-large"])
def test_a_call_runs_on_the_team_the_policy_names(environment, setup, size, call, team):
    if "threadpoolctl" in setup:
        pytest.importorskip("threadpoolctl")
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    env.update(environment)
    result = subprocess.run([sys.executable, "-c", CHILD, setup, str(size), call], env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    seen, named = result.stdout.split()
    if team is None:
        assert named != "-", "the automatic choice was not asked"
        team = int(named)
        assert 1 <= team <= ALL
    else:
        assert named == "-", "the automatic choice was asked"
    assert int(seen) == team


def test_the_team_is_set_for_the_calling_thread_only():
    # Two threads call at once with their own teams; a third, which sets
    # nothing, sees the runtime's default throughout, and each caller's own
    # setting is back after its calls.
    get_max = _threads._omp_get_max_threads
    own = []
    default = []
    start = threading.Barrier(3)
    stop = threading.Event()
    errors = []

    def caller(team):
        try:
            _threads._omp_set_num_threads(7)  # the thread's own setting
            case = random_case(team, (2, 96, 80), (4, 5))
            start.wait()
            for _ in range(20):
                symwarp.warp(*case.inputs(), threads=team)
            own.append(get_max())
        except BaseException as error:
            errors.append(error)

    def watcher():
        start.wait()
        while not stop.is_set():
            default.append(get_max())

    threads = [threading.Thread(target=caller, args=(t,)) for t in (2, 5)]
    watch = threading.Thread(target=watcher)
    for thread in threads + [watch]:
        thread.start()
    for thread in threads:
        thread.join()
    stop.set()
    watch.join()
    assert not errors
    assert own == [7, 7]
    assert default and set(default) == {_threads._RUNTIME_DEFAULT}


@pytest.mark.parametrize("method", ["cubic", "lanczos3"])
def test_bits_do_not_depend_on_the_team(method):
    case = random_case(3, (3, 70, 90), (5, 6), method)
    expected = symwarp.warp(*case.inputs(), method=method, threads=1)
    for team in (None, 2, 3, 5, 8, ALL + 3):
        got = symwarp.warp(*case.inputs(), method=method, threads=team)
        for g, e in zip(got, expected):
            np.testing.assert_array_equal(bits(g), bits(e), err_msg=f"threads={team}")


def test_bits_do_not_depend_on_the_wait_policy():
    script = textwrap.dedent("""
        import hashlib, sys
        sys.path.insert(0, sys.argv[1])
        import symwarp
        from warp_cases import random_case
        case = random_case(4, (2, 64, 72), (4, 4), "lanczos3")
        out = symwarp.warp(*case.inputs(), method="lanczos3")
        print(hashlib.sha256(out[0].tobytes() + out[1].tobytes()).hexdigest())
    """)
    here = os.path.dirname(os.path.abspath(__file__))
    digests = set()
    for policy in ("passive", "active"):
        env = dict(os.environ, OMP_WAIT_POLICY=policy)
        result = subprocess.run([sys.executable, "-c", script, here], env=env,
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        digests.add(result.stdout.strip())
    case = random_case(4, (2, 64, 72), (4, 4), "lanczos3")
    out = symwarp.warp(*case.inputs(), method="lanczos3")
    digests.add(hashlib.sha256(out[0].tobytes() + out[1].tobytes()).hexdigest())
    assert len(digests) == 1


def test_the_automatic_choice_fits_the_work_and_the_free_cpus(monkeypatch):
    monkeypatch.setattr(_threads.machine, "free_cpus", lambda: 6)
    assert _threads.automatic(64 * 64) == 2  # small calls: few threads
    assert _threads.automatic(4096 * 4096) == 6  # large ones: every free CPU
    assert _threads.automatic(4096 * 4096, concurrent_calls=4) == 1
    assert _threads.automatic(4096 * 4096, concurrent_calls=2) == 3
    assert _threads.automatic(1) == 1


def test_the_process_default_and_its_context_manager():
    assert symwarp.get_threads() is None
    with symwarp.default_threads(3):
        assert symwarp.get_threads() == 3
        assert symwarp.set_threads(None) == 3
        assert symwarp.get_threads() is None
    assert symwarp.get_threads() is None
    for bad, error in ((0, ValueError), (True, TypeError), (1.5, TypeError)):
        with pytest.raises(error, match="threads"):
            symwarp.set_threads(bad)
    assert symwarp.get_threads() is None

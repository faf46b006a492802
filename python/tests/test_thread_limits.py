# SPDX-License-Identifier: Apache-2.0
"""The team size of a call follows OMP_NUM_THREADS and threadpoolctl's limits.

Observable: the OpenMP runtime starts its worker threads at the first
parallel loop of a process, team size - 1 of them, and keeps them. Each case
runs in a fresh interpreter so that its first call is the process's first
parallel loop.
"""

import os
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("threadpoolctl")
if not os.path.isdir("/proc/self/task"):
    pytest.skip("needs /proc/self/task", allow_module_level=True)

CHILD = textwrap.dedent("""
    import os, sys
    import numpy as np
    import symwarp
    from threadpoolctl import threadpool_info, threadpool_limits

    def threads():
        return len(os.listdir("/proc/self/task"))

    frames = np.zeros((2, 64, 64), np.float32)
    field = np.zeros((4, 4), np.float32)
    knots = np.linspace(0, 63, 4).astype(np.float32)
    args = (frames[0], frames[1], field, field, knots, knots)

    # threadpoolctl must see the OpenMP runtime the library loaded.
    openmp = [i for i in threadpool_info() if i["user_api"] == "openmp"]
    assert openmp, threadpool_info()
    limit = int(sys.argv[1])
    before = threads()
    if limit > 0:
        with threadpool_limits(limits=limit, user_api="openmp"):
            symwarp.warp(*args)
    else:
        symwarp.warp(*args)
    print(threads() - before + 1)
""")


@pytest.mark.parametrize("omp_num_threads, limit, team", [
    ("2", 0, 2),   # the environment alone
    ("4", 1, 1),   # a limit below it
    ("1", 3, 3),   # a limit above it
])
def test_team_size_follows_environment_and_threadpool_limits(omp_num_threads, limit, team):
    env = dict(os.environ, OMP_NUM_THREADS=omp_num_threads)
    result = subprocess.run([sys.executable, "-c", CHILD, str(limit)], env=env,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert int(result.stdout.split()[-1]) == team

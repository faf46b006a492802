# SPDX-License-Identifier: Apache-2.0
"""The team of threads a call runs on: the caller's choice, or one that fits the machine now.

The library runs one OpenMP loop per call on the runtime's default team and
sets no thread count itself. A call waits for the slowest thread of its
team, so a team with more threads than there are free CPUs stalls for a
whole scheduler time slice whenever the kernel gives one of its CPUs to
another program. This module picks the team per call and sets it for the
calling thread only (OpenMP's per-thread ``omp_set_num_threads`` of the
runtime the library loaded), restoring the thread's own setting afterwards,
so that other threads and other OpenMP code keep theirs.

Which team a call gets, first match wins:

1. ``threads=n`` given to the call: n.
2. A process default set with :func:`set_threads` or :func:`default_threads`.
3. The user's own OpenMP setting: ``OMP_NUM_THREADS`` in the environment
   when the library was loaded, or a per-thread limit (threadpoolctl's
   ``threadpool_limits``, ``omp_set_num_threads``) on the calling thread.
   The runtime's setting is left as it is.
4. Automatic: no more threads than the call's work can use, than the CPUs
   this process may run on (affinity, cgroup CPU quota), and than the CPUs
   that other processes leave free (measured from /proc/stat), divided
   among the calls that run at once from this process's threads.
"""

from __future__ import annotations

import collections
import contextlib
import ctypes
import math
import os
import threading
import time
from typing import Iterator, Optional

from . import _library
from ._sizes import as_integer, check_size

# Output pixels (Lanczos-3 counts twice) below which one more thread costs
# more in waking and joining than it saves.
WORK_PER_THREAD = 2048

# Load is read from the CPU times in /proc/stat over windows of at least this
# many seconds: the kernel counts in ticks of 10 ms, so a shorter window
# cannot tell one busy CPU from none.
LOAD_WINDOW = 0.25

# The load taken is the highest of this many windows: programs that start
# and stop (a build, a test run) would otherwise take CPUs back from a team
# sized for the quiet moment between them.
LOAD_HISTORY = 4


def check_threads(value: object, name: str = "threads") -> Optional[int]:
    """``value`` as a team size (None stays None); errors name the argument."""
    if value is None:
        return None
    threads = as_integer(name, value, "None or a positive integer")
    check_size(name, threads)
    return threads


# ---------------------------------------------------------------- the runtime

def _runtime_functions():
    """omp_set_num_threads and omp_get_max_threads of the runtime the library
    uses: looked up through the library's handle, which searches the library
    and then the libraries it was linked with."""
    try:
        set_num = _library.lib.omp_set_num_threads
        get_max = _library.lib.omp_get_max_threads
    except AttributeError:  # a library without OpenMP: every call runs on one thread
        return None, None
    set_num.argtypes, set_num.restype = [ctypes.c_int], None
    get_max.argtypes, get_max.restype = [], ctypes.c_int
    return set_num, get_max


_omp_set_num_threads, _omp_get_max_threads = _runtime_functions()


def _fresh_thread_team() -> int:
    """The team a thread that has set nothing gets: the runtime's default."""
    seen = []
    probe = threading.Thread(target=lambda: seen.append(_omp_get_max_threads()),
                             name="symwarp-probe")
    probe.start()
    probe.join()
    return seen[0]


_RUNTIME_DEFAULT = _fresh_thread_team() if _omp_get_max_threads else 1
_ENVIRONMENT_CHOICE = bool(os.environ.get("OMP_NUM_THREADS", "").strip())


def user_has_chosen() -> bool:
    """True when the user set the team through OpenMP itself: OMP_NUM_THREADS
    when the runtime started, or a per-thread limit on this thread."""
    if _ENVIRONMENT_CHOICE or _omp_get_max_threads is None:
        return True
    return _omp_get_max_threads() != _RUNTIME_DEFAULT


@contextlib.contextmanager
def team(threads: Optional[int]) -> Iterator[None]:
    """Runs the body with a team of ``threads`` for this thread's OpenMP
    loops (None: as it is), and restores the thread's setting after."""
    if threads is None or _omp_set_num_threads is None:
        yield
        return
    before = _omp_get_max_threads()
    _omp_set_num_threads(threads)
    try:
        yield
    finally:
        _omp_set_num_threads(before)


# ---------------------------------------------------------------- the machine

def _cgroup_cpu_limit() -> Optional[float]:
    """The CPU quota of this process's cgroup in CPUs, None without one
    (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us / cpu.cfs_period_us)."""
    try:
        with open("/proc/self/cgroup") as cgroups:
            lines = cgroups.read().splitlines()
    except OSError:
        return None
    for line in lines:
        _, controllers, path = line.split(":", 2)
        try:
            if controllers == "":
                with open(f"/sys/fs/cgroup{path}/cpu.max") as limit:
                    quota, period = limit.read().split()
                if quota != "max":
                    return int(quota) / int(period)
            elif "cpu" in controllers.split(","):
                base = f"/sys/fs/cgroup/{controllers}{path}"
                with open(f"{base}/cpu.cfs_quota_us") as q, open(f"{base}/cpu.cfs_period_us") as p:
                    quota, period = int(q.read()), int(p.read())
                if quota > 0:
                    return quota / period
        except (OSError, ValueError):
            continue
    return None


def allowed_cpus() -> list[int]:
    """The CPUs this process may run on (its affinity)."""
    try:
        allowed = sorted(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        allowed = list(range(os.cpu_count() or 1))
    return allowed


def _cpu_budget(allowed: list[int]) -> int:
    """How many of ``allowed`` the cgroup's quota lets this process keep busy."""
    quota = _cgroup_cpu_limit()
    budget = len(allowed) if quota is None else min(len(allowed), math.ceil(quota))
    return max(1, budget)


_TICKS_PER_SECOND = os.sysconf("SC_CLK_TCK") if hasattr(os, "sysconf") else 100


def _busy_ticks(allowed: set[int]) -> Optional[int]:
    """Ticks the CPUs in ``allowed`` spent on anything but idling, stolen time
    included (a CPU the hypervisor gave away is not free either)."""
    busy = 0
    try:
        with open("/proc/stat") as stat:
            for line in stat:
                if not line.startswith("cpu"):  # the per-CPU lines come first
                    break
                name, *fields = line.split()
                if name == "cpu" or int(name[3:]) not in allowed:
                    continue
                user, nice, system, _idle, _iowait, irq, softirq, steal = map(int, fields[:8])
                busy += user + nice + system + irq + softirq + steal
    except (OSError, ValueError):
        return None
    return busy


def _own_ticks() -> float:
    times = os.times()
    return (times.user + times.system) * _TICKS_PER_SECOND


class Machine:
    """What the automatic choice reads of the machine, read again once a
    window of at least LOAD_WINDOW seconds has passed: the CPUs this process
    may use (affinity, cgroup quota) and how many of them other processes
    keep busy, from the CPU times of those CPUs minus this process's own,
    the most of the last LOAD_HISTORY windows. Until a first window has
    passed it counts the runnable tasks that /proc/stat reports besides the
    caller."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._start: Optional[tuple[float, int, float]] = None
        self._budget = 1
        self._others: collections.deque[float] = collections.deque(maxlen=LOAD_HISTORY)

    def free_cpus(self) -> int:
        """CPUs this process may use that other processes leave free (at least 1)."""
        now = time.monotonic()
        with self._lock:
            if self._start is None or now - self._start[0] >= LOAD_WINDOW:
                self._measure(now)
            taken = math.floor(max(self._others) + 0.5)
            # With other programs running, one CPU stays spare: their bursts
            # would otherwise take a CPU from the team at every wake-up.
            spare = 1 if taken else 0
            return max(1, self._budget - taken - spare)

    def _measure(self, now: float) -> None:
        allowed = allowed_cpus()
        self._budget = _cpu_budget(allowed)
        busy = _busy_ticks(set(allowed))
        own = _own_ticks()
        if busy is None:  # no /proc/stat: assume nobody else runs
            self._others.append(0.0)
        elif self._start is None:
            self._others.append(max(0.0, _runnable_tasks() - 1.0))
        else:
            then, busy_then, own_then = self._start
            elapsed = (now - then) * _TICKS_PER_SECOND
            self._others.append(max(0.0, (busy - busy_then) - (own - own_then)) / elapsed)
        self._start = (now, busy or 0, own)


def _runnable_tasks() -> float:
    try:
        with open("/proc/stat") as stat:
            for line in stat:
                if line.startswith("procs_running"):
                    return float(line.split()[1])
    except (OSError, ValueError):
        pass
    return 1.0


machine = Machine()

# Calls running at once from this process's threads (dask's thread pool,
# the user's own threads): they share the free CPUs.
_running_lock = threading.Lock()
_running = 0


@contextlib.contextmanager
def running_call() -> Iterator[int]:
    """Counts this call among those running; yields how many run now."""
    global _running
    with _running_lock:
        _running += 1
        now = _running
    try:
        yield now
    finally:
        with _running_lock:
            _running -= 1


def calls_running() -> int:
    """How many calls of this process are running now."""
    with _running_lock:
        return _running


def automatic(work: int, concurrent_calls: int = 1) -> int:
    """The team for a call of ``work`` output pixels (Lanczos-3 counted
    twice) while ``concurrent_calls`` calls of this process run at once."""
    share = machine.free_cpus() // max(1, concurrent_calls)
    return max(1, min(share, useful_threads(work)))


def useful_threads(work: int) -> int:
    """The most threads a call of ``work`` output pixels keeps busy."""
    return max(1, work // WORK_PER_THREAD)


def cpu_budget() -> int:
    """The CPUs this process may keep busy (affinity, cgroup quota)."""
    return _cpu_budget(allowed_cpus())


# ---------------------------------------------------------------- the process default

_default: Optional[int] = None


def get_threads() -> Optional[int]:
    """The process default team: None for the automatic choice."""
    return _default


def set_threads(threads: Optional[int]) -> Optional[int]:
    """Sets the team of every later call that passes no ``threads``: an
    integer for exactly that team, None for the automatic choice. Returns
    the previous default."""
    global _default
    previous, _default = _default, check_threads(threads)
    return previous


@contextlib.contextmanager
def default_threads(threads: Optional[int]) -> Iterator[None]:
    """``set_threads(threads)`` for the body of a ``with`` statement, then the
    previous default again. The default is the process's: calls on other
    threads see it too while the body runs."""
    previous = set_threads(threads)
    try:
        yield
    finally:
        set_threads(previous)


def choose(threads: Optional[int], work: int, concurrent_calls: int = 1) -> Optional[int]:
    """The team for one call (None: the runtime's setting, left as it is)."""
    if threads is not None:
        return threads
    if _default is not None:
        return _default
    if user_has_chosen():
        return None
    return automatic(work, concurrent_calls)

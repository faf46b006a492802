# SPDX-License-Identifier: Apache-2.0
"""Calls from several Python threads: same results as alone, GIL released."""

import sys
import threading
import time

import numpy as np

import symwarp
from warp_cases import bits, random_case


def test_concurrent_calls_equal_the_same_calls_made_alone():
    cases = [random_case(10 + i, frames, (3, 4), method, shared)
             for i, (frames, method, shared) in enumerate([
                 ((40, 50), "cubic", False), ((40, 50), "lanczos3", False),
                 ((3, 30, 20), "cubic", False), ((3, 30, 20), "lanczos3", True),
                 ((2, 25, 40), "lanczos3", False), ((64, 16), "cubic", False)])]
    alone = [symwarp.warp(*case.inputs(), method=case.method) for case in cases]
    rounds = 5
    start = threading.Barrier(len(cases))
    results = [[] for _ in cases]
    errors = []

    def run(index):
        try:
            start.wait()
            for _ in range(rounds):
                case = cases[index]
                results[index].append(symwarp.warp(*case.inputs(), method=case.method))
        except BaseException as error:  # reported on the main thread
            errors.append(error)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(cases))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for expected, got in zip(alone, results):
        assert len(got) == rounds
        for pair in got:
            for g, e in zip(pair, expected):
                np.testing.assert_array_equal(bits(g), bits(e))


def test_other_threads_run_python_code_during_a_call():
    # With a switch interval of an hour the interpreter never takes the GIL
    # from a running thread; the counting thread can only advance while the
    # calling thread is inside a call that released it (or blocks on purpose).
    case = random_case(20, (4, 256, 256), (4, 4), "lanczos3")
    counter = 0
    calling = threading.Event()
    finished = threading.Event()
    advanced_during_a_call = []

    def call_repeatedly():
        calling.set()
        for _ in range(50):
            before = counter
            symwarp.warp(*case.inputs(), method=case.method)
            if counter != before:
                advanced_during_a_call.append(True)
                break
        finished.set()

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(3600)
    try:
        caller = threading.Thread(target=call_repeatedly)
        caller.start()
        calling.wait()
        while not finished.is_set():
            counter += 1
            time.sleep(1e-4)  # gives the GIL back so the caller can continue after a call
        caller.join()
    finally:
        sys.setswitchinterval(old_interval)
    assert advanced_during_a_call

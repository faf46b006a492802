# SPDX-License-Identifier: Apache-2.0
"""symwarp.dask.warp on the threaded scheduler, on a two-process cluster and
from a Zarr store: always bit-identical to one local batch call."""

import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

dask = pytest.importorskip("dask")
da = pytest.importorskip("dask.array")
zarr = pytest.importorskip("zarr")

import symwarp  # noqa: E402
import symwarp.dask  # noqa: E402
from warp_cases import bits, changed, colour_case, random_case  # noqa: E402

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "zarr_example.py"

# N = 7 frame pairs in chunks of 3 (the last chunk is short), frames split
# into tiles and fields chunked unlike the frames: everything gets rechunked.
FRAME_CHUNKS = (3, 12, 10)
FIELD_CHUNKS = (2, 2, 4)
CONFIGS = [("cubic", False), ("lanczos3", False), ("cubic", True), ("lanczos3", True)]
CONFIG_IDS = [f"{method}-{'shared' if shared else 'own'}-field" for method, shared in CONFIGS]


def lazy_warp(case, **options):
    frames = [da.from_array(a, chunks=FRAME_CHUNKS) for a in (case.src0, case.src1)]
    fields = [da.from_array(a, chunks=FIELD_CHUNKS[-a.ndim:]) for a in (case.disp_y, case.disp_x)]
    return symwarp.dask.warp(*frames, *fields, case.knots_y, case.knots_x, method=case.method,
                             **options)


def assert_matches_one_batch_call(case, got):
    expected = symwarp.warp(*case.inputs(), method=case.method)
    for g, e in zip(got, expected):
        assert g.dtype == np.float32 and g.shape == case.src0.shape
        np.testing.assert_array_equal(bits(g), bits(e))


@pytest.mark.parametrize("method, shared", CONFIGS, ids=CONFIG_IDS)
def test_threaded_scheduler(method, shared):
    case = random_case(40, (7, 24, 20), (3, 4), method, shared)
    dst0, dst1 = lazy_warp(case)
    assert dst0.chunks == ((3, 3, 1), (24,), (20,)) and dst1.chunks == dst0.chunks
    assert_matches_one_batch_call(case, dask.compute(dst0, dst1, scheduler="threads"))


# Pair 5 lies in the second block of three: its index counts from the first pair.
BAD_FIELDS = [
    (False, "disp_y", (5, 1, 2), np.nan, r"^disp_y\[5, 1, 2\] = nan: displacements must be finite"),
    (False, "disp_x", (0, 0, 3), -np.inf, r"^disp_x\[0, 0, 3\] = -inf:"),
    (True, "disp_x", (2, 1), np.inf, r"^disp_x\[2, 1\] = inf:"),
]


@pytest.mark.parametrize("shared, name, index, value, words", BAD_FIELDS,
                         ids=[f"{n}-{'shared' if s else 'own'}" for s, n, *_ in BAD_FIELDS])
def test_bad_fields_fail_the_computation_or_pass_with_check_false(shared, name, index, value,
                                                                  words):
    case = random_case(43, (7, 24, 20), (3, 4), "cubic", shared)
    case = case._replace(**{name: changed(getattr(case, name), index, value)})
    with pytest.raises(ValueError, match=words):
        dask.compute(*lazy_warp(case), scheduler="threads")
    got = dask.compute(*lazy_warp(case, check=False), scheduler="threads")
    expected = symwarp.warp(*case.inputs(), check=False)
    for g, e in zip(got, expected):
        np.testing.assert_array_equal(bits(g), bits(e))


# Frames without the channel axis, channels, channel_axis, one field for all pairs.
LAYOUTS = [((24, 20), 1, None, True), ((24, 20), 3, -1, True), ((7, 24, 20), 3, -1, False),
           ((7, 24, 20), 4, 0, True), ((7, 24, 20), 2, 2, False)]


@pytest.mark.parametrize("method", ["cubic", "lanczos3"])
@pytest.mark.parametrize("frames, channels, axis, shared", LAYOUTS, ids=[
    f"{'x'.join(map(str, f))}-C{c}-axis{a}-{'shared' if s else 'own'}" for f, c, a, s in LAYOUTS])
def test_single_pairs_and_colour_frames_match_symwarp_warp(method, frames, channels, axis,
                                                           shared):
    case = (random_case(44, frames, (3, 4), method, shared) if axis is None
            else colour_case(44, frames, channels, axis, (3, 4), method, shared))
    pair_axis = 1 if axis == 0 else 0
    chunks = [-1] * case.src0.ndim
    chunks[pair_axis] = 3 if len(frames) == 3 else -1
    lazy = [da.from_array(a, chunks=tuple(chunks)) for a in (case.src0, case.src1)]
    lazy += [da.from_array(a, chunks=1) for a in (case.disp_y, case.disp_x)]
    got = dask.compute(*symwarp.dask.warp(*lazy, case.knots_y, case.knots_x, method=method,
                                          channel_axis=axis), scheduler="threads")
    expected = symwarp.warp(*case.inputs(), method=method, channel_axis=axis)
    for g, e in zip(got, expected):
        assert g.shape == case.src0.shape
        np.testing.assert_array_equal(bits(g), bits(e))


@pytest.fixture(scope="module")
def cluster_client():
    distributed = pytest.importorskip("distributed")
    # Spawned workers inherit os.environ: SYMWARP_LIBRARY and PYTHONPATH reach them.
    with dask.config.set({"distributed.comm.timeouts.connect": "30s"}), \
            distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                     host="127.0.0.1", dashboard_address=None,
                                     death_timeout=60) as cluster, \
            distributed.Client(cluster, timeout=60) as client:
        yield client


@pytest.mark.parametrize("method, shared", CONFIGS, ids=CONFIG_IDS)
def test_distributed_cluster_of_two_processes(cluster_client, method, shared):
    import distributed

    case = random_case(41, (7, 24, 20), (3, 4), method, shared)
    futures = cluster_client.compute(list(lazy_warp(case)))
    distributed.wait(futures, timeout=60)
    assert_matches_one_batch_call(case, cluster_client.gather(futures))


def test_distributed_tasks_share_the_host_among_its_workers(cluster_client):
    # Two workers of one thread each on this host: a large task takes half
    # the CPUs (the load may leave fewer), whatever the nanny's
    # OMP_NUM_THREADS=1 says, and a given team is kept.
    budget = symwarp._threads.cpu_budget()
    for blocks, share in ((8, max(1, budget // 2)), (1, budget)):
        team = cluster_client.submit(symwarp.dask._task_team, None, 10**8, blocks,
                                     pure=False).result(timeout=60)
        assert 1 <= team <= share
    assert cluster_client.submit(symwarp.dask._task_team, 3, 10**8, 8,
                                 pure=False).result(timeout=60) == 3


def test_threaded_tasks_fit_the_pool(monkeypatch):
    # Every task's team times the tasks that run at once stays within the CPUs.
    teams = []
    choose = symwarp.dask._task_team
    monkeypatch.setattr(symwarp.dask, "_task_team",
                        lambda *args: teams.append(choose(*args)) or teams[-1])
    monkeypatch.setattr(symwarp._threads.machine, "free_cpus", lambda: 12)
    case = random_case(43, (8, 192, 160), (3, 4))
    arrays = [da.from_array(a, chunks=(1, -1, -1)) for a in case.inputs()[:4]]
    dst0, dst1 = symwarp.dask.warp(*arrays, *case.inputs()[4:])
    dask.compute(dst0, dst1, scheduler="threads", num_workers=3)
    assert len(teams) == 8 and set(teams) == {4}
    teams.clear()
    dask.compute(dst0, dst1, scheduler="synchronous")
    assert set(teams) == {12}
    small = symwarp.dask.warp(*(a[:, :64, :96] for a in arrays[:2]), *arrays[2:],
                              *case.inputs()[4:])
    teams.clear()
    dask.compute(*small, scheduler="synchronous")
    assert set(teams) == {64 * 96 // symwarp._threads.WORK_PER_THREAD}  # bound by the work
    teams.clear()
    dask.compute(*symwarp.dask.warp(*arrays, *case.inputs()[4:], threads=2), scheduler="threads")
    assert set(teams) == {2}


BAD_ARGUMENTS = [
    (dict(method="bilinear"), ValueError, "method"),
    (dict(threads=0), ValueError, "threads must be at least 1"),
    (dict(threads=1.5), TypeError, "threads"),
    (dict(src0=da.zeros((24, 20)), src1=da.zeros((24, 20))), ValueError,
     r"disp_y has shape \(7, 3, 4\), .*expected \(3, 4\)"),
    (dict(src0=da.zeros((7, 24, 20, 3)), src1=da.zeros((7, 24, 20, 3))), ValueError,
     "channel_axis"),
    (dict(channel_axis=5), ValueError, r"channel_axis=5 is out of range"),
    (dict(disp_y=da.zeros((7, 4, 3)), disp_x=da.zeros((7, 4, 3))), ValueError,
     r"^disp_y has shape \(7, 4, 3\), but src0 holds 7 frame pairs"),
    (dict(knots_y=[0, 12, 12]), ValueError,
     r"^knots_y\[2\] = 12.0 does not increase on knots_y\[1\] = 12.0:"),
    (dict(knots_x=[0, 9, 4, 19]), ValueError, r"^knots_x\[2\] = 4.0 does not increase on"),
    (dict(knots_y=[0, np.nan, 23]), ValueError, r"^knots_y\[1\] = nan: knots must be finite"),
    (dict(knots_x=[0, 5, 9, np.inf]), ValueError, r"^knots_x\[3\] = inf:"),
    (dict(src1=da.zeros((7, 20, 24))), ValueError, "src1"),
    (dict(disp_y=da.zeros((6, 3, 4)), disp_x=da.zeros((6, 3, 4))), ValueError, "disp_y"),
    (dict(knots_x=np.zeros(3)), ValueError, "knots_x"),
    (dict(disp_x=da.from_array(np.array([["a"] * 4] * 3))), TypeError, "disp_x"),
    (dict(knots_y=None), TypeError, "knots_y"),
    (dict(src0=da.zeros((7, 24, 20))[da.arange(7) < 5]), ValueError, "unknown chunk sizes"),
]


@pytest.mark.parametrize("changes, error, words", BAD_ARGUMENTS,
                         ids=[f"{e.__name__}-{'-'.join(c)}-{i}"
                              for i, (c, e, _) in enumerate(BAD_ARGUMENTS)])
def test_bad_arguments_raise_when_the_graph_is_built(changes, error, words):
    case = random_case(42, (7, 24, 20), (3, 4))
    args = dict(zip(("src0", "src1", "disp_y", "disp_x", "knots_y", "knots_x"),
                    [da.from_array(a) for a in case.inputs()[:4]] + list(case.inputs()[4:])))
    with pytest.raises(error, match=words):
        symwarp.dask.warp(**{**args, **changes})


def test_zarr_example(tmp_path):
    subprocess.run([sys.executable, str(EXAMPLE), str(tmp_path), "--method", "lanczos3"],
                   check=True, timeout=120)
    source = zarr.open_group(str(tmp_path / "input.zarr"), mode="r")
    result = zarr.open_group(str(tmp_path / "output.zarr"), mode="r")
    inputs = [source[name][:] for name in ("src0", "src1", "disp_y", "disp_x", "knots_y",
                                           "knots_x")]
    expected = symwarp.warp(*inputs, method="lanczos3")
    for name, e in zip(("dst0", "dst1"), expected):
        np.testing.assert_array_equal(bits(result[name][:]), bits(e))

#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpora: a few small pseudo-random inputs per target.

The harnesses read every byte through FuzzedDataProvider, so any bytes make a
call; lengths vary so that both tiny and fully specified calls are seeded.
"""
import pathlib
import random

here = pathlib.Path(__file__).resolve().parent
for target, lengths in {"warp": (16, 96, 512, 2048, 6000), "knot_map": (8, 40, 160, 600)}.items():
    out = here / "corpus" / target
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(target)
    for n in lengths:
        (out / f"seed-{n}").write_bytes(bytes(rng.randrange(256) for _ in range(n)))

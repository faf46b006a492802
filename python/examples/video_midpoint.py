# SPDX-License-Identifier: Apache-2.0
"""Makes the middle frame of three video frames from the outer two, with
OpenCV's DIS optical flow reduced to a knot grid, and prints its PSNR
against the true middle frame, beside plain blending's.

  python3 python/examples/video_midpoint.py [VIDEO] [--frame K] [--spacing S]

VIDEO defaults to vtest.avi of Debian's opencv-doc (apt install opencv-doc
python3-opencv). Frames K and K + 2 are warped; K + 1 is the truth.
"""

import argparse
import math

import cv2
import numpy as np

import symwarp

DEFAULT_VIDEO = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"


def read_frames(path, first, count):
    video = cv2.VideoCapture(path)
    video.set(cv2.CAP_PROP_POS_FRAMES, first)
    frames = []
    for _ in range(count):
        ok, frame = video.read()
        if not ok:
            raise SystemExit(f"{path}: cannot read frame {first + len(frames)}")
        frames.append(frame)  # (H, W, 3) uint8, BGR
    return frames


def flow_on_knots(flow, spacing):
    """The flow (H, W, 2: x then y) reduced to knots every `spacing` pixels:
    each knot takes the mean of the flow within half a spacing of it."""
    height, width = flow.shape[:2]
    knots_y = np.arange(0, height, spacing, dtype=np.float32)
    knots_x = np.arange(0, width, spacing, dtype=np.float32)
    disp = np.zeros((2, knots_y.size, knots_x.size), np.float32)
    half = spacing // 2
    for i, y in enumerate(knots_y.astype(int)):
        for k, x in enumerate(knots_x.astype(int)):
            block = flow[max(y - half, 0):y + half + 1, max(x - half, 0):x + half + 1]
            disp[:, i, k] = block[..., 1].mean(), block[..., 0].mean()
    return disp[0], disp[1], knots_y, knots_x


def psnr(a, b):
    error = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * math.log10(255.0**2 / error)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("video", nargs="?", default=DEFAULT_VIDEO)
    parser.add_argument("--frame", type=int, default=100)
    parser.add_argument("--spacing", type=int, default=16)
    args = parser.parse_args()

    first, middle, last = read_frames(args.video, args.frame, 3)
    grey = [cv2.cvtColor(f, cv2.COLOR_BGR2GRAY) for f in (first, last)]
    dis = cv2.DISOpticalFlow_create(cv2.DISOPTICAL_FLOW_PRESET_MEDIUM)
    # The flow at each pixel of the first frame, to the last. The warp takes
    # the field at the output pixel: close enough for motion that varies slowly.
    flow = dis.calc(grey[0], grey[1], None)
    dy, dx, ky, kx = flow_on_knots(flow, args.spacing)

    blend = (first.astype(np.float32) + last) / 2
    print(f"{args.video} frames {args.frame} and {args.frame + 2}, "
          f"{first.shape[1]} x {first.shape[0]}, knots every {args.spacing} pixels")
    print(f"  plain blend                  PSNR {psnr(blend, middle):6.2f} dB")
    for border in ("zeros", "replicate"):
        dst0, dst1 = symwarp.warp(first, last, dy, dx, ky, kx, channel_axis=-1, border=border)
        made = np.clip((dst0 + dst1) / 2, 0, 255)
        print(f"  symwarp, border={border:9s}  PSNR {psnr(made, middle):6.2f} dB")


if __name__ == "__main__":
    main()

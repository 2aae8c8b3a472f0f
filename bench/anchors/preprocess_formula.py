#!/usr/bin/python3
"""The usual Python preprocessing of a formula image for the recogniser, as an anchor for
bench_local_math_ocr: PIL opens the PNG bytes, composites them over opaque white, converts to
RGB, resizes to 384 x 384 (bicubic), and numpy makes planar float32 (x / 255 - 0.5) x 2.

    preprocess_formula.py IMAGE.png [--seconds S] [--min-runs N]

Reads the file once, then runs the whole pipeline on its bytes for at least S seconds and N runs
(after one warm-up run) and prints the mean milliseconds per run on one line ("ms 12.345").
"""
import argparse
import io
import time

import numpy as np
from PIL import Image

SIZE = 384


def pixel_values(data: bytes) -> np.ndarray:
    image = Image.open(io.BytesIO(data)).convert("RGBA")
    white = Image.new("RGBA", image.size, (255, 255, 255, 255))
    rgb = Image.alpha_composite(white, image).convert("RGB")
    rgb = rgb.resize((SIZE, SIZE), Image.BICUBIC)
    values = (np.asarray(rgb, dtype=np.float32) / 255.0 - 0.5) * 2.0
    return np.ascontiguousarray(values.transpose(2, 0, 1))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("image")
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--min-runs", type=int, default=10)
    args = parser.parse_args()
    with open(args.image, "rb") as f:
        data = f.read()
    values = pixel_values(data)
    assert values.shape == (3, SIZE, SIZE) and values.dtype == np.float32
    runs = 0
    start = time.perf_counter()
    while True:
        pixel_values(data)
        runs += 1
        elapsed = time.perf_counter() - start
        if runs >= args.min_runs and elapsed >= args.seconds:
            break
    print(f"ms {elapsed * 1000.0 / runs:.3f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""quorvane_pixels against the vips program, whole processes, interleaved.

For each picture size and filter: one warm-up pair, then PAIRS pairs (ours,
then vips), each process under /usr/bin/time -v (peak memory, CPU) with its
wall time read around it. The ratio of a pair is vips's wall over ours (above
1: we are faster); the figure is the median of the pair ratios.

  Gaussian blur  quorvane_pixels filter --filter gaussian_blur --params '{"blur_radius":5}'
                 vips gaussblur IN.v OUT.v 5
  Emboss         quorvane_pixels filter --filter emboss
                   --params '{"emboss_height":3,"emboss_angle":135,"emboss_amount":100}'
                 vips conv IN.v OUT.v emboss.mat   (3x3: -1 -1 0 / -1 0 1 / 0 1 1, scale 1, offset 128)
  Unsharp mask   quorvane_pixels filter --filter unsharp_mask
                   --params '{"sharpen_amount":100,"sharpen_radius":1,"sharpen_threshold":0}'
                 vips sharpen IN-srgb.v OUT.v --sigma 1   (LabS, not the same operation: the nearest)
  Lens blur      quorvane_pixels filter --filter lens_blur --params '{"lens_radius":10}'
                 vips conv IN.v OUT.v disc.mat --precision integer
                   (21x21: 1 inside the disc of radius 10, 317 of them, scale 317; plain sRGB
                   bytes where ours works in linear light: the nearest)
  Motion blur    quorvane_pixels filter --filter motion_blur --params '{"motion_distance":20,"motion_angle":0}'
                 vips conv IN.v OUT.v motion.mat --precision integer
                   (1x21: 1 2 2 ... 2 1, scale 40: the streak's weights, uchar out)

The pictures are qv_bench_pixels_picture's (gradients and noise, a quarter
partly transparent) as raw RGBA for us and as .v (vips rawload) for vips.

  bench/pixels/versus_vips.py [--build build] [--work DIR] [--pairs 5] [--sizes 12,48] [--filters gaussian_blur,emboss,unsharp_mask,lens_blur,motion_blur]

Needs the vips program (Debian: libvips-tools) and /usr/bin/time (time).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZES = {"12": (4000, 3000), "48": (8000, 6000)}
EMBOSS_MASK = "3 3 1 128\n-1 -1 0\n-1 0 1\n0 1 1\n"
DISC_MASK = "21 21 317 0\n" + "".join(
    " ".join("1" if (x - 10) ** 2 + (y - 10) ** 2 <= 100 else "0" for x in range(21)) + "\n" for y in range(21))
MOTION_MASK = "21 1 40 0\n" + " ".join(["1"] + ["2"] * 19 + ["1"]) + "\n"
OURS = {
    "gaussian_blur": '{"blur_radius":5}',
    "emboss": '{"emboss_height":3,"emboss_angle":135,"emboss_amount":100}',
    "motion_blur": '{"motion_distance":20,"motion_angle":0}',
    "unsharp_mask": '{"sharpen_amount":100,"sharpen_radius":1,"sharpen_threshold":0}',
    "lens_blur": '{"lens_radius":10}',
}


def vips_args(filter_id, src, out, work):
    if filter_id == "gaussian_blur":
        return ["vips", "gaussblur", src, out, "5"]
    if filter_id == "unsharp_mask":
        return ["vips", "sharpen", src.replace(".v", "-srgb.v"), out, "--sigma", "1"]
    if filter_id == "lens_blur":
        return ["vips", "conv", src, out, os.path.join(work, "disc.mat"), "--precision", "integer"]
    if filter_id == "motion_blur":
        return ["vips", "conv", src, out, os.path.join(work, "motion.mat"), "--precision", "integer"]
    return ["vips", "conv", src, out, os.path.join(work, "emboss.mat")]


def timed(args):
    """Wall seconds, peak KiB and CPU seconds of one whole process."""
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-v"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(args)}\n{done.stderr}")
    peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    user = float(re.search(r"User time \(seconds\): ([\d.]+)", done.stderr).group(1))
    system = float(re.search(r"System time \(seconds\): ([\d.]+)", done.stderr).group(1))
    return wall, peak, user + system


def load():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--work", default=None, help="folder for the pictures (default: a new temporary one)")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--sizes", default="12,48")
    parser.add_argument("--filters", default="gaussian_blur,emboss,unsharp_mask,lens_blur,motion_blur")
    opts = parser.parse_args()

    ours = os.path.join(opts.build, "bin", "quorvane_pixels")
    picture = os.path.join(opts.build, "bench", "pixels", "qv_bench_pixels_picture")
    for need in (ours, picture):
        if not os.access(need, os.X_OK):
            sys.exit(f"{need} is missing: cmake --build {opts.build} --target quorvane_pixels qv_bench_pixels_picture")
    if shutil.which("vips") is None:
        sys.exit("the vips program is missing (Debian: apt-get install libvips-tools)")

    work = opts.work or tempfile.mkdtemp(prefix="qv-pixels-vips-")
    os.makedirs(work, exist_ok=True)
    for name, text in (("emboss.mat", EMBOSS_MASK), ("motion.mat", MOTION_MASK), ("disc.mat", DISC_MASK)):
        with open(os.path.join(work, name), "w") as f:
            f.write(text)
    print(f"pictures in {work}; {os.cpu_count()} processors; load before: {load()}")
    print(f"{'size':>5} {'filter':<14} {'vips/ours wall':>14} {'ours s':>7} {'vips s':>7} "
          f"{'ours cpu':>8} {'vips cpu':>8} {'ours MiB':>8} {'vips MiB':>8}  pair ratios")
    for size in opts.sizes.split(","):
        w, h = SIZES[size]
        raw = os.path.join(work, f"p{size}.raw")
        v = os.path.join(work, f"p{size}.v")
        if not os.path.exists(raw):
            subprocess.run([picture, str(w), str(h), raw], check=True)
        if not os.path.exists(v):
            subprocess.run(["vips", "rawload", raw, v, str(w), str(h), "4"], check=True)
        srgb = v.replace(".v", "-srgb.v")
        if not os.path.exists(srgb):  # vips sharpen works in LabS: the bands must say they are sRGB
            subprocess.run(["vips", "copy", v, srgb, "--interpretation", "srgb"], check=True)
        for filter_id in opts.filters.split(","):
            a = [ours, "filter", "--size", f"{w}x{h}", "--in", raw, "--out", os.path.join(work, "ours.bin"),
                 "--filter", filter_id, "--area", f"0,0,{w},{h}", "--params", OURS[filter_id]]
            b = vips_args(filter_id, v, os.path.join(work, "vips.v"), work)
            timed(a), timed(b)  # warm-up: the files in the page cache, the outputs in place
            rows = [(timed(a), timed(b)) for _ in range(opts.pairs)]
            ratios = [vb[0] / va[0] for va, vb in rows]
            med = statistics.median
            print(f"{size + ' MP':>5} {filter_id:<14} {med(ratios):>13.2f}x {med(r[0][0] for r in rows):>7.3f} "
                  f"{med(r[1][0] for r in rows):>7.3f} {med(r[0][2] for r in rows):>8.2f} {med(r[1][2] for r in rows):>8.2f} "
                  f"{med(r[0][1] for r in rows) / 1024:>8.1f} {med(r[1][1] for r in rows) / 1024:>8.1f}  "
                  + " ".join(f"{x:.2f}" for x in ratios), flush=True)
    print(f"load after: {load()}")
    if opts.work is None:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

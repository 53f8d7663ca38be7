"""The photo data URL against Python's base64 of the same 6,220,854 bytes, in one run.

Usage: data_url.py BUILD_DIR. Writes a random file of a full-screen BMP's size, runs
bench_data_url on it, times base64.b64encode on the same bytes, prints both and the ratio
(goal: at least 3x as fast)."""

import base64
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import timeit

SIZE = 6_220_854


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build")
    program = next((p for p in (build / "bin" / "bench_data_url", build / "bench" / "bench_data_url")
                    if p.exists()), None)
    if program is None:
        print("bench_data_url not built", file=sys.stderr)
        return 1
    with tempfile.TemporaryDirectory(prefix="lidward-bench-") as tmp:
        path = pathlib.Path(tmp) / "intruder_20250307_210509.bmp"
        data = os.urandom(SIZE)
        path.write_bytes(data)
        env = dict(os.environ, LIDWARD_BENCH_FILE=str(path))
        out = subprocess.run([str(program), "--benchmark_format=json"], env=env, check=True,
                             capture_output=True, text=True).stdout
        runs = {b["name"].split("/")[0]: b for b in json.loads(out)["benchmarks"]
                if b.get("run_type", "iteration") == "iteration"}

        def to_ms(b):
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            return b["real_time"] * scale

        ours = to_ms(runs["BM_PhotoDataUrl"])
        ours_file = to_ms(runs["BM_PhotoDataUrlFromFile"])
        number = 20
        python = min(timeit.repeat(lambda: base64.b64encode(data), number=number, repeat=5))
        python = python / number * 1e3
        python_file = min(timeit.repeat(
            lambda: "data:image/bmp;base64," + base64.b64encode(path.read_bytes()).decode("ascii"),
            number=number, repeat=3)) / number * 1e3
    print("photo data URL, 6,220,854 bytes: %.3f ms; Python base64.b64encode: %.3f ms; "
          "%.1fx as fast (goal >= 3x)" % (ours, python, python / ours))
    print("with reading the file: %.3f ms; Python read + b64encode + prefix: %.3f ms; %.1fx"
          % (ours_file, python_file, python_file / ours_file))
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""A status pass with psutil, timed in its own warm process.

Usage: psutil_status.py PASSES RUNS

Prints "ready" after the first pass (the caller times start-up to that line), then, after a
warm-up, one line per run: the mean seconds of one pass over PASSES passes. It then waits for its
standard input to end, so the caller can read its peak memory first.
"""

import platform
import sys
import time

import psutil


def processor_model():
    with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return platform.processor()


def status_pass():
    return (
        psutil.sensors_battery(),
        psutil.cpu_count(logical=True),
        psutil.cpu_count(logical=False),
        psutil.cpu_freq(),
        processor_model(),
        psutil.virtual_memory(),
    )


def main():
    passes, runs = int(sys.argv[1]), int(sys.argv[2])
    status_pass()
    print("ready", flush=True)
    for _ in range(max(10, passes // 10)):
        status_pass()
    for _ in range(runs):
        start = time.perf_counter()
        for _ in range(passes):
            status_pass()
        print((time.perf_counter() - start) / passes, flush=True)
    print("done", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()

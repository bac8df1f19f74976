"""The busy-process scan done with psutil: name and average CPU since the process started.

Usage: psutil_scan.py            one scan, its line on standard output, then exit
       psutil_scan.py PASSES RUNS  warm: "ready" after the first scan, then one line per run with
                                   the mean seconds of one scan over PASSES scans
"""

import sys
import time

import psutil

BUSY_PERCENT = 0.5


def scan():
    now = time.time()
    names = set()
    for proc in psutil.process_iter(["name", "cpu_times", "create_time"]):
        times, created = proc.info["cpu_times"], proc.info["create_time"]
        if times is None or created is None or now <= created:
            continue
        if (times.user + times.system) * 100.0 / (now - created) >= BUSY_PERCENT:
            names.add(proc.info["name"] or "")
    return ",".join(sorted(names, reverse=True))


def main():
    if len(sys.argv) < 3:
        sys.stdout.write(scan() + "\n")
        sys.stdout.flush()
        return
    passes, runs = int(sys.argv[1]), int(sys.argv[2])
    scan()
    print("ready", flush=True)
    for _ in range(runs):
        start = time.perf_counter()
        for _ in range(passes):
            scan()
        print((time.perf_counter() - start) / passes, flush=True)
    print("done", flush=True)


if __name__ == "__main__":
    main()

"""The Windows status agent beside the Windows floor, both under Wine, side by side.

Two figures for a pipelined status request:

- time: ours and the floor kept running in one Wine session, batches of requests in interleaved
  rounds, alternating which goes first; the median of the per-round ratios (ours / floor), so that
  a busy machine mostly cancels out. Processor time counts the program's threads and the Wine
  server's share while the batch ran (what the server does for the program is part of its cost).
- Wine server calls per pass: the same programs again under a Wine server that traces every
  request (wineserver -d1); the requests made by the program's own threads while a batch of
  requests is answered, divided by the batch. Each thread of the trace is tied to its process by
  the Linux process id it registers with (init_first_thread) and by the threads that process makes
  for itself (new_thread on its own handle), so the prefix's services, which the trace shows too,
  are left out. The count is stable: it depends on what the program asks of the server, not on
  the machine's load (a wait that times out, the idle loop's, would add to it; pipelined requests
  leave the agent no idle wait).

Figures only: nothing here fails on a time. Standard library only.
"""

import argparse
import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from ratios import Agent, fmt_time, side_by_side  # noqa: E402  (the Linux floors' harness)

REPO = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(REPO, "tests", "lib", "wine-run")


def ticks(pid):
    """Processor seconds of every thread of a process so far (0 once it has gone)."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                total += int(f.read().split()[0])
    except (FileNotFoundError, ProcessLookupError):
        pass
    return total / 1e9


class WineServer:
    """A Wine server of our own for the prefix, in the foreground so that its process is known;
    `trace` makes it write every request to that file."""

    def __init__(self, trace=None):
        argv = ["wineserver", "-f", "-p"] + (["-d1"] if trace else [])
        self.trace = open(trace, "wb") if trace else None
        self.proc = subprocess.Popen(
            argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=self.trace or subprocess.DEVNULL,
        )
        time.sleep(0.5)

    def stop(self):
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
        self.proc.wait()
        if self.trace:
            self.trace.close()


class WineAgent(Agent):
    """An agent under Wine whose processor time includes the Wine server's while it works."""

    server_pid = None

    def cpu(self):
        return ticks(self.proc.pid) + (ticks(self.server_pid) if self.server_pid else 0)


REQUEST = re.compile(rb"^([0-9a-f]{4,8}): (\w+)\((.*)$")


def server_calls(trace, pid, start, end):
    """The requests the threads of Linux process `pid` made between two offsets of the trace:
    their count, and the count of each request's name."""
    with open(trace, "rb") as f:
        data = f.read()
    threads, pending = set(), set()
    names = collections.Counter()
    offset = 0
    for line in data.splitlines(keepends=True):
        here = offset
        offset += len(line)
        m = REQUEST.match(line)
        if not m:
            continue
        thread, name, rest = m.groups()
        reply = rest.startswith(b")")
        if name == b"init_first_thread" and not reply:
            if int(re.search(rb"unix_pid=(\d+)", rest).group(1)) == pid:
                threads.add(thread)
        elif name == b"new_thread" and thread in threads:
            if not reply and b"process=ffffffff" in rest:
                pending.add(thread)
            elif reply and thread in pending:
                pending.discard(thread)
                threads.add(re.search(rb"tid=([0-9a-f]+)", rest).group(1).rjust(len(thread), b"0"))
        if start <= here < end and thread in threads and not reply:
            names[name.decode()] += 1
    return sum(names.values()), names


def count_row(args, exe):
    """Wine server calls per pass of one program, from a traced server."""
    trace = os.path.join(args.tmp, "trace.txt")
    server = WineServer(trace)
    agent = WineAgent([WINE_RUN, exe])
    try:
        agent.batch(20)  # past the first passes' own work (loading, the connection)
        time.sleep(0.5)
        start = os.path.getsize(trace)
        agent.batch(args.counted)
        time.sleep(0.5)
        end = os.path.getsize(trace)
        pid = agent.proc.pid
    finally:
        agent.close()
        server.stop()
    total, names = server_calls(trace, pid, start, end)
    os.remove(trace)
    return total / args.counted, {k: v / args.counted for k, v in names.most_common()}


def time_row(args, ours_exe, floor_exe):
    server = WineServer()
    WineAgent.server_pid = server.proc.pid
    try:
        return side_by_side(args, WineAgent([WINE_RUN, ours_exe]), WineAgent([WINE_RUN, floor_exe]))
    finally:
        server.stop()
        WineAgent.server_pid = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True, help="hostgauge.exe")
    parser.add_argument("--floor", required=True, help="floor_status_windows.exe")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--counts-only", action="store_true")
    parser.add_argument("--show-calls", action="store_true", help="each request's name per pass")
    args = parser.parse_args()
    args.rounds = 5 if args.quick else 21
    args.requests = 200 if args.quick else 1000
    args.counted = 50 if args.quick else 200
    if shutil.which("wine") is None or shutil.which("wineserver") is None:
        sys.exit("wine and wineserver are needed (Debian's wine)")

    with tempfile.TemporaryDirectory() as tmp:
        args.tmp = tmp
        os.environ["WINEPREFIX"] = os.path.join(tmp, "prefix")
        os.environ["WINEDEBUG"] = "-all"
        os.environ.pop("DISPLAY", None)
        print("measuring: making the Wine prefix", file=sys.stderr, flush=True)
        server = WineServer()
        subprocess.run(["wine", "wineboot", "-i"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        server.stop()

        counts = {}
        for label, exe in (("ours", args.exe), ("floor", args.floor)):
            print(f"measuring: Wine server calls per pass, {label}", file=sys.stderr, flush=True)
            counts[label] = count_row(args, exe)
        timed = None
        if not args.counts_only:
            print("measuring: status requests side by side", file=sys.stderr, flush=True)
            timed = time_row(args, args.exe, args.floor)

    print()
    print("| work | ours | floor | ours ÷ floor | target | processor time, ours ÷ floor |"
          " Wine server calls a pass, ours / floor |")
    print("|---|---:|---:|---:|---|---:|---:|")
    calls = f"{counts['ours'][0]:.1f} / {counts['floor'][0]:.1f}"
    if timed:
        mine, theirs, ratio, cpu = timed
        print(f"| status request under Wine, pipelined, no battery | {fmt_time(mine)} |"
              f" {fmt_time(theirs)} | {ratio:.2f} | ≤ 1.25 | {cpu:.2f} | {calls} |")
    else:
        print(f"| status request under Wine, pipelined, no battery | | | | ≤ 1.25 | | {calls} |")
    print()
    if timed:
        print(f"Medians of {args.rounds} interleaved rounds ({args.requests} pipelined requests"
              " each); processor time includes the Wine server's while each batch ran.")
    print(f"Server calls: the requests of the program's own threads over {args.counted} pipelined"
          f" requests, per request; load average at the end "
          f"{' '.join(open('/proc/loadavg').read().split()[:3])}.")
    if args.show_calls:
        for label in ("ours", "floor"):
            print(f"\n{label}: " + ", ".join(f"{k} {v:.2f}" for k, v in counts[label][1].items()))


if __name__ == "__main__":
    main()

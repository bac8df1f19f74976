"""Measurements behind bench/run-peers; standard library only.

Each section appends its figures, one JSON object a line, to the results file; the "report"
section prints the machine's description and the table. Figures are medians of several runs.
A peer that is not available is listed with the reason it was skipped.
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import threading
import time
from datetime import datetime, timezone

HERE = os.path.dirname(os.path.abspath(__file__))


class Sizes:
    """How much work each measurement does; --quick is for trying the harness out."""

    def __init__(self, quick):
        self.requests = 2000 if quick else 20000
        self.agent_runs = 2 if quick else 5
        self.psutil_passes = 200 if quick else 2000
        self.si_passes = 5 if quick else 40
        self.peer_runs = 2 if quick else 5
        self.startup_runs = 3 if quick else 11
        self.scan_runs = 3 if quick else 7
        self.warm_scans = 2 if quick else 10
        self.memory_runs = 1 if quick else 3


# ---------------------------------------------------------------- reading a child's output


class LineCounter:
    """Counts the lines a child writes, reading its pipe in large chunks."""

    def __init__(self, fd):
        self.fd = fd
        self.pending = b""

    def lines(self, count):
        """Reads until `count` more lines have ended; returns them (only the last one's text
        is kept whole when count is large, to keep the harness light)."""
        seen = 0
        last = b""
        while True:
            ends = self.pending.count(b"\n")
            if seen + ends >= count:
                for _ in range(count - seen):
                    last, _, self.pending = self.pending.partition(b"\n")
                return last
            seen += ends
            self.pending = self.pending[self.pending.rfind(b"\n") + 1 :]
            chunk = os.read(self.fd, 1 << 20)
            if not chunk:
                raise EOFError("the program's output ended early")
            self.pending += chunk


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view) :]


def finish(proc, what):
    """Ends a child's input, waits for it and checks its status."""
    try:
        proc.stdin.close()
    except BrokenPipeError:
        pass
    err = proc.stderr.read() if proc.stderr else b""
    status = proc.wait(timeout=60)
    if status != 0:
        raise RuntimeError(f"{what} ended with status {status}: {err[:300]!r}")


# ---------------------------------------------------------------- the programs and the peers


def program(args, name):
    return os.path.join(args.bin, name)


def start_agent(args):
    return subprocess.Popen(
        [program(args, "hostgauge")],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        bufsize=0,
    )


def agent_pipelined(args, count):
    """Seconds per request for `count` request lines written at once."""
    proc = start_agent(args)
    out = LineCounter(proc.stdout.fileno())
    out.lines(1)
    payload = b"".join(b"bench-%d\n" % i for i in range(count))
    start = time.perf_counter()
    writer = threading.Thread(target=write_all, args=(proc.stdin.fileno(), payload))
    writer.start()
    last = out.lines(count)
    elapsed = time.perf_counter() - start
    writer.join()
    if not last.startswith(b'{"controle":"bench-%d"' % (count - 1)):
        raise RuntimeError(f"unexpected last answer: {last[:80]!r}")
    write_all(proc.stdin.fileno(), b"Exit\n")
    finish(proc, "hostgauge")
    return elapsed / count


def agent_startup(args, answer_first):
    """Seconds from starting the agent to its first line, or to the answer of a request
    written as soon as the first line is in."""
    start = time.perf_counter()
    proc = start_agent(args)
    out = LineCounter(proc.stdout.fileno())
    out.lines(1)
    if answer_first:
        write_all(proc.stdin.fileno(), b"first\n")
        out.lines(1)
    elapsed = time.perf_counter() - start
    write_all(proc.stdin.fileno(), b"Exit\n")
    finish(proc, "hostgauge")
    return elapsed


def warm_peer(command, what):
    """Runs a peer helper that prints "ready", one mean per run and "done". Returns the
    seconds to "ready" and the per-run means."""
    start = time.perf_counter()
    proc = subprocess.Popen(
        command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE
    )
    first = proc.stdout.readline()
    ready = time.perf_counter() - start
    if first != b"ready\n":
        proc.kill()
        raise RuntimeError(f"{what}: {first!r} {proc.stderr.read()[:300]!r}")
    means = []
    for line in iter(proc.stdout.readline, b""):
        if line == b"done\n":
            break
        means.append(float(line))
    finish(proc, what)
    return ready, means


def first_line_time(command, what, kill_after=False):
    """Seconds from starting `command` to its first line on standard output."""
    start = time.perf_counter()
    proc = subprocess.Popen(
        command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
    )
    line = proc.stdout.readline()
    elapsed = time.perf_counter() - start
    if kill_after:
        proc.kill()
    status = proc.wait()
    if not line.endswith(b"\n") or (not kill_after and status != 0):
        raise RuntimeError(f"{what} gave {line[:80]!r}, status {status}")
    return elapsed


def until_end_time(command, what):
    """Seconds from starting `command` until its output ends (for a tool whose output is a
    table rather than one line)."""
    start = time.perf_counter()
    proc = subprocess.run(
        command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL
    )
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        raise RuntimeError(f"{what} ended with status {proc.returncode}")
    return elapsed


def peak_kib(command, stdin_bytes=b""):
    """Peak resident set (KiB) of a command run to its end, from /usr/bin/time."""
    proc = subprocess.run(
        ["/usr/bin/time", "-f", "maxrss %M"] + command,
        input=stdin_bytes,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
    )
    for line in reversed(proc.stderr.decode(errors="replace").splitlines()):
        if line.startswith("maxrss "):
            return int(line.split()[1])
    raise RuntimeError(f"no figure from /usr/bin/time for {command[0]}")


# ---------------------------------------------------------------- recording


class Results:
    def __init__(self, path):
        self.path = path

    def add(self, group, label, value=None, unit="s", base=False, note=None, ours=False):
        record = {"group": group, "label": label, "value": value, "unit": unit, "base": base}
        record["ours"] = ours or base
        if note:
            record["note"] = note
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        shown = "skipped: " + note if value is None else format_value(value, unit)
        print(f"  {group} | {label}: {shown}", flush=True)

    def measure(self, group, label, runs, unit="s", base=False, ours=False):
        """Records the median of `runs` (a callable returning a list of figures), or the
        reason it could not be measured."""
        try:
            values = runs()
        except (OSError, RuntimeError, EOFError, ValueError, subprocess.SubprocessError) as e:
            self.add(group, label, None, unit, base, note=str(e), ours=ours)
            return
        self.add(group, label, statistics.median(values), unit, base, ours=ours)


def repeat(n, fn, *fn_args):
    return lambda: [fn(*fn_args) for _ in range(n)]


def peer_unavailable(results, group, label, reason, unit="s"):
    results.add(group, label, None, unit, note=reason)


# ---------------------------------------------------------------- sections


def section_status(args, sizes, results):
    group = f"status, per request ({sizes.requests:,} pipelined requests; peers: warm passes)"
    results.measure(
        group,
        "hostgauge",
        repeat(sizes.agent_runs, agent_pipelined, args, sizes.requests),
        base=True,
    )
    startup = "start-up to first status line / first pass"
    results.measure(
        startup,
        'hostgauge, to its first line ("ready", initial figures)',
        repeat(sizes.startup_runs, agent_startup, args, False),
        base=True,
    )
    results.measure(
        startup,
        "hostgauge, to the answer of a request written on that line",
        repeat(sizes.startup_runs, agent_startup, args, True),
        ours=True,
    )
    peers = [
        ("psutil status pass", args.psutil_python, args.psutil_missing, psutil_status_command),
        ("systeminformation status pass", args.si_prefix, args.si_missing, si_status_command),
    ]
    for label, available, missing, command in peers:
        if not available:
            peer_unavailable(results, group, label, missing)
            peer_unavailable(results, startup, label, missing)
            continue
        passes = sizes.psutil_passes if "psutil" in label else sizes.si_passes
        try:
            starts = sizes.startup_runs if "psutil" in label else 3
            readies = [warm_peer(command(args, 1, 1), label)[0] for _ in range(starts)]
            means = warm_peer(command(args, passes, sizes.peer_runs), label)[1]
        except (OSError, RuntimeError, ValueError) as e:
            peer_unavailable(results, group, label, str(e))
            peer_unavailable(results, startup, label, str(e))
            continue
        results.add(group, label, statistics.median(means))
        results.add(startup, f"{label}, interpreter start to first pass", statistics.median(readies))


def psutil_status_command(args, passes, runs):
    return [args.psutil_python, os.path.join(HERE, "psutil_status.py"), str(passes), str(runs)]


def si_status_command(args, passes, runs):
    return [args.node, os.path.join(HERE, "si_status.mjs"), args.si_prefix, str(passes), str(runs)]


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def section_scan(args, sizes, results):
    group = f"scan until its line is written, {process_count():,} processes ({args.tag})"
    results.measure(
        group,
        "loadscan",
        repeat(sizes.scan_runs, first_line_time, [program(args, "loadscan")], "loadscan", True),
        base=True,
    )
    results.measure(
        group,
        "ps -e -o comm,pcpu",
        repeat(sizes.scan_runs, until_end_time, ["ps", "-e", "-o", "comm,pcpu"], "ps"),
    )
    if not args.psutil_python:
        peer_unavailable(results, group, "psutil scan", args.psutil_missing)
        return
    script = os.path.join(HERE, "psutil_scan.py")
    results.measure(
        group,
        "psutil scan, new python3 process",
        repeat(sizes.scan_runs, first_line_time, [args.psutil_python, script], "psutil scan"),
    )
    results.measure(
        group,
        "psutil scan, warm process (per scan)",
        lambda: warm_peer(
            [args.psutil_python, script, str(sizes.warm_scans), str(sizes.peer_runs)],
            "psutil scan",
        )[1],
    )


def section_memory(args, sizes, results):
    requests = b"".join(b"bench-%d\n" % i for i in range(sizes.requests)) + b"Exit\n"
    agent = f"peak memory (max RSS); hostgauge after {sizes.requests:,} requests"
    results.measure(
        agent,
        "hostgauge",
        repeat(sizes.memory_runs, peak_kib, [program(args, "hostgauge")], requests),
        unit="KiB",
        base=True,
    )
    if args.psutil_python:
        results.measure(
            agent,
            "psutil status process",
            repeat(sizes.memory_runs, peak_kib, psutil_status_command(args, 200, 1)),
            unit="KiB",
        )
    else:
        peer_unavailable(results, agent, "psutil status process", args.psutil_missing, "KiB")
    if args.si_prefix:
        results.measure(
            agent,
            "systeminformation status process",
            repeat(sizes.memory_runs, peak_kib, si_status_command(args, 10, 1)),
            unit="KiB",
        )
    else:
        peer_unavailable(results, agent, "systeminformation status process", args.si_missing, "KiB")

    scanner = "peak memory (max RSS); scanners"
    results.measure(
        scanner,
        "loadscan",
        repeat(sizes.memory_runs, peak_kib, [program(args, "loadscan")]),
        unit="KiB",
        base=True,
    )
    results.measure(
        scanner,
        "ps -e -o comm,pcpu",
        repeat(sizes.memory_runs, peak_kib, ["ps", "-e", "-o", "comm,pcpu"]),
        unit="KiB",
    )
    if args.psutil_python:
        results.measure(
            scanner,
            "psutil scan process",
            repeat(sizes.memory_runs, peak_kib, [args.psutil_python, os.path.join(HERE, "psutil_scan.py")]),
            unit="KiB",
        )
    else:
        peer_unavailable(results, scanner, "psutil scan process", args.psutil_missing, "KiB")

    results.measure(
        "peak memory (max RSS); relauncher",
        "appstarter, request `/bin/true*`",
        repeat(sizes.memory_runs, peak_kib, [program(args, "appstarter")], b"/bin/true*"),
        unit="KiB",
        base=True,
    )


# ---------------------------------------------------------------- the report


def format_value(value, unit):
    if unit == "KiB":
        return f"{value / 1024:.1f} MiB" if value >= 10240 else f"{value:,.0f} KiB"
    for scale, name in ((1, "s"), (1e-3, "ms"), (1e-6, "µs")):
        if value >= scale:
            return f"{value / scale:.3g} {name}"
    return f"{value / 1e-9:.3g} ns"


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def physical_cores():
    cores = set()
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            physical = core = None
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key == "physical id":
                    physical = value.strip()
                elif key == "core id":
                    core = value.strip()
                elif not line.strip() and core is not None:
                    cores.add((physical, core))
    except OSError:
        return None
    return len(cores) or None


def memory_gib():
    with open("/proc/meminfo", encoding="utf-8") as f:
        for line in f:
            if line.startswith("MemTotal:"):
                return int(line.split()[1]) / 1024 / 1024
    return 0.0


def describe(args):
    cores = physical_cores()
    lines = [
        f"- date: {datetime.now(timezone.utc).strftime('%Y-%m-%d %H:%M UTC')}",
        f"- processor: {cpu_model()}, {os.cpu_count()} logical processors"
        + (f", {cores} physical cores" if cores else ""),
        f"- memory: {memory_gib():.1f} GiB",
        f"- system: {platform.system()} {platform.release()} ({platform.machine()})",
        f"- processes running at the start: {args.processes_at_start}; load average at the start: "
        + args.load_at_start,
        f"- peers: {args.peer_versions}",
    ]
    return "\n".join(lines)


def report(args):
    with open(args.results, encoding="utf-8") as f:
        records = [json.loads(line) for line in f if line.strip()]
    print(describe(args))
    print(f"- load average at the end: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    print()
    print("| measurement | program | median | ratio to ours |")
    print("|---|---|---:|---:|")
    groups = []
    for r in records:
        if r["group"] not in groups:
            groups.append(r["group"])
    for group in groups:
        rows = [r for r in records if r["group"] == group]
        base = next((r["value"] for r in rows if r["base"]), None)
        for i, r in enumerate(rows):
            title = group if i == 0 else ""
            if r["value"] is None:
                print(f"| {title} | {r['label']} | skipped: {r.get('note', '')} | |")
                continue
            ratio = ""
            if r["base"]:
                ratio = "1"
            elif base and not r.get("ours"):
                ratio = f"{r['value'] / base:.3g}×"
            print(f"| {title} | {r['label']} | {format_value(r['value'], r['unit'])} | {ratio} |")
    print()
    print(
        "Ratio: the figure divided by our program's figure in the same group (above 1: the"
        " peer takes longer or holds more memory)."
    )


def chart(records, path):
    """An SVG of the report's ratios: one bar per peer and work, on a log scale around 1."""
    import math
    from xml.sax.saxutils import escape

    bars = []  # (work, peer, ratio)
    for group in dict.fromkeys(r["group"] for r in records):
        rows = [r for r in records if r["group"] == group]
        base = next((r["value"] for r in rows if r["base"]), None)
        for r in rows:
            if base and r["value"] and not r.get("ours"):
                bars.append((group, r["label"], r["value"] / base))
    if not bars:
        return
    low = min(0, math.floor(math.log10(min(b[2] for b in bars))))
    high = max(1, math.ceil(math.log10(max(b[2] for b in bars))))
    left, width, row, top = 430, 420, 22, 40
    height = top + row * (len(bars) + len({b[0] for b in bars})) + 40

    def x(ratio):
        return left + (math.log10(ratio) - low) / (high - low) * width

    out = [
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{left + width + 60}" height="{height}"'
        ' font-family="sans-serif" font-size="12">',
        f'<text x="{left}" y="20" font-weight="bold">peer ÷ ours (log scale; right of 1: the'
        " peer takes longer or holds more)</text>",
    ]
    for e in range(low, high + 1):
        gx = x(10**e)
        out.append(
            f'<line x1="{gx:.1f}" y1="{top - 8}" x2="{gx:.1f}" y2="{height - 30}" '
            f'stroke="{"#333" if e == 0 else "#ccc"}"/>'
        )
        out.append(f'<text x="{gx:.1f}" y="{height - 14}" text-anchor="middle">{10**e:g}×</text>')
    y = top
    work = None
    for group, label, ratio in bars:
        if group != work:
            work = group
            out.append(f'<text x="4" y="{y + 14}" font-weight="bold">{escape(group[:70])}</text>')
            y += row
        x0, x1 = sorted((x(1), x(ratio)))
        colour = "#c0504d" if ratio > 1 else "#4f81bd"
        out.append(f'<text x="14" y="{y + 14}">{escape(label[:62])}</text>')
        out.append(
            f'<rect x="{x0:.1f}" y="{y + 3}" width="{max(x1 - x0, 1):.1f}" height="{row - 8}" '
            f'fill="{colour}"/>'
        )
        out.append(f'<text x="{max(x1, x(1)) + 4:.1f}" y="{y + 14}">{ratio:.3g}×</text>')
        y += row
    out.append("</svg>")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


# ---------------------------------------------------------------- entry


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("section", choices=["status", "scan", "memory", "report"])
    parser.add_argument("--bin", required=True, help="folder with the built programs")
    parser.add_argument("--results", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--tag", default="machine's own processes")
    parser.add_argument("--psutil-python", default="")
    parser.add_argument("--psutil-missing", default="psutil is not installed")
    parser.add_argument("--node", default="node")
    parser.add_argument("--si-prefix", default="")
    parser.add_argument("--si-missing", default="systeminformation is not installed")
    parser.add_argument("--load-at-start", default="")
    parser.add_argument("--processes-at-start", default="")
    parser.add_argument("--peer-versions", default="")
    parser.add_argument("--chart", default="", help="the report also draws its ratios here (SVG)")
    args = parser.parse_args()
    sizes = Sizes(args.quick)
    if args.section == "report":
        report(args)
        if args.chart:
            with open(args.results, encoding="utf-8") as f:
                chart([json.loads(line) for line in f if line.strip()], args.chart)
        return 0
    results = Results(args.results)
    {"status": section_status, "scan": section_scan, "memory": section_memory}[args.section](
        args, sizes, results
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())

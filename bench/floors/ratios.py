"""Our programs beside the floors (the cheapest honest programs for the same work), side by side.

Each row runs ours and the floor in interleaved rounds, alternating which goes first, and reports
the median of the per-round ratios (ours / floor), so that a busy machine mostly cancels out.
Rows that need a fake /sys or /proc run as root in a private mount namespace and are skipped with
the reason otherwise. Figures only: nothing here fails on a time. Standard library only.
"""

import argparse
import glob
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "peers"))
from measure import LineCounter  # noqa: E402  (the peer benchmark's pipe reader)
REPO = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(REPO, "tests", "fixtures", "hostgauge")

MOUNT = 'mount --bind "$1" "$2" && shift 2 && exec "$@"'


def namespace_skip_reason():
    if os.geteuid() != 0:
        return "needs root for a private mount namespace (unshare -m)"
    if shutil.which("unshare") is None:
        return "unshare is missing"
    probe = subprocess.run(
        ["unshare", "-m", "sh", "-c", MOUNT, "sh", "/", "/mnt", "true"], capture_output=True
    )
    if probe.returncode != 0:
        return "unshare -m cannot mount here: " + probe.stderr.decode().strip()
    return None


def command(program, mounts):
    """The program, started inside a private mount namespace with `mounts` (source, target)."""
    if not mounts:
        return [program]
    script = " && ".join(f'mount --bind "{s}" "{t}"' for s, t in mounts) + ' && exec "$0"'
    return ["unshare", "-m", "sh", "-c", script, program]


class Agent:
    """A status agent (ours or the floor) kept running; requests go in batches."""

    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.out = LineCounter(self.proc.stdout.fileno())
        self.out.lines(1)  # the first message

    def cpu(self):
        """Processor seconds of all the program's threads so far."""
        total = 0
        for stat in glob.glob(f"/proc/{self.proc.pid}/task/*/schedstat"):
            with open(stat) as f:
                total += int(f.read().split()[0])
        return total / 1e9

    def batch(self, requests):
        """Seconds per request, elapsed and on a processor, for `requests` lines written at once."""
        data = b"refresh\n" * requests
        cpu = self.cpu()
        start = time.perf_counter()
        self.proc.stdin.write(data)
        self.proc.stdin.flush()
        self.out.lines(requests)
        return (time.perf_counter() - start) / requests, (self.cpu() - cpu) / requests

    def close(self):
        try:
            self.proc.stdin.write(b"Exit\n")
            self.proc.stdin.close()
        except OSError:
            pass
        self.proc.wait()


def interleave(rounds, ours, floor):
    """Runs ours() and floor() `rounds` times, alternating the order. Each gives (elapsed, cpu);
    the result: median elapsed of each, and the medians of the per-round ratios of both."""
    mine, theirs, ratios, cpu_ratios = [], [], [], []
    for i in range(rounds):
        if i % 2 == 0:
            a, b = ours(), floor()
        else:
            b, a = floor(), ours()
        mine.append(a[0])
        theirs.append(b[0])
        ratios.append(a[0] / b[0])
        cpu_ratios.append(a[1] / b[1] if b[1] else float("nan"))
    return (
        statistics.median(mine),
        statistics.median(theirs),
        statistics.median(ratios),
        statistics.median(cpu_ratios),
    )


def side_by_side(args, ours, floor):
    """Status requests to two running agents in interleaved rounds (interleave's figures); both
    are closed after."""
    try:
        # Warm both first: page cache, the first pass's allocations.
        ours.batch(args.requests // 10 + 1)
        floor.batch(args.requests // 10 + 1)
        return interleave(
            args.rounds, lambda: ours.batch(args.requests), lambda: floor.batch(args.requests)
        )
    finally:
        ours.close()
        floor.close()


def status_row(args, mounts):
    ours = Agent(command(os.path.join(args.bin, "hostgauge"), mounts))
    floor = Agent(command(os.path.join(args.floors, "floor_status"), mounts))
    return side_by_side(args, ours, floor)


def scan_once(argv):
    """Seconds from start until the program's line is in, and its processor seconds; the program
    is then ended (its closing wait costs no processor time)."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(proc.stdout.fileno(), 1 << 16)
        if not chunk:
            break
        data += chunk
    elapsed = time.perf_counter() - start
    # The scanner's closing wait is not part of the scan. Not proc.kill(): it may reap a floor
    # that has ended already, and its processor times with it.
    os.kill(proc.pid, signal.SIGKILL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    proc.stdout.close()
    return elapsed, usage.ru_utime + usage.ru_stime


def process_count():
    return len([d for d in os.listdir("/proc") if d.isdigit()])


class Idle:
    """Idle processes of our own, to scan a fuller process table."""

    def __init__(self):
        self.procs = []

    def grow_to(self, total):
        while process_count() < total:
            missing = total - process_count()
            for _ in range(missing):
                self.procs.append(
                    subprocess.Popen(
                        ["sleep", "3600"],
                        stdin=subprocess.DEVNULL,
                        stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL,
                    )
                )

    def stop(self):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()
        self.procs = []


def fake_cpuinfo(path, processors):
    """An x86 cpuinfo of two packages, two threads a core, `processors` logical processors."""
    per_package = processors // 2
    with open(path, "w") as f:
        for n in range(processors):
            package = n // per_package
            core = (n % per_package) // 2
            f.write(
                f"processor\t: {n}\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 143\n"
                "model name\t: Intel(R) Xeon(R) Platinum 8480+\nstepping\t: 8\n"
                f"microcode\t: 0x2b000181\ncpu MHz\t\t: 2000.000\ncache size\t: 107520 KB\n"
                f"physical id\t: {package}\nsiblings\t: {per_package}\ncore id\t\t: {core}\n"
                f"cpu cores\t: {per_package // 2}\napicid\t\t: {n}\ninitial apicid\t: {n}\n"
                "fpu\t\t: yes\nfpu_exception\t: yes\ncpuid level\t: 32\nwp\t\t: yes\n"
                "flags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep mtrr pge mca cmov pat pse36"
                " clflush dts acpi mmx fxsr sse sse2 ss ht tm pbe syscall nx pdpe1gb rdtscp lm"
                " constant_tsc art arch_perfmon pebs bts rep_good nopl xtopology nonstop_tsc"
                " cpuid aperfmperf tsc_known_freq pni pclmulqdq dtes64 monitor ds_cpl vmx smx est"
                " tm2 ssse3 sdbg fma cx16 xtpr pdcm pcid dca sse4_1 sse4_2 x2apic movbe popcnt"
                " aes xsave avx f16c rdrand lahf_lm abm 3dnowprefetch avx512f avx512dq\n"
                "bugs\t\t: spectre_v1 spectre_v2 spec_store_bypass swapgs\n"
                "bogomips\t: 4000.00\nclflush size\t: 64\ncache_alignment\t: 64\n"
                "address sizes\t: 46 bits physical, 57 bits virtual\npower management:\n\n"
            )


def fake_power_supply(folder):
    """The energy fixture's supplies (a battery, mains and a mouse), uevent files included."""
    shutil.copytree(os.path.join(FIXTURES, "energy", "sys", "class", "power_supply"), folder)


def task_switches(pid):
    """Context switches (voluntary + involuntary) per thread: each is a wake-up."""
    counts = {}
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        fields = {}
        with open(status) as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        counts[f"{fields['Name']} ({os.path.basename(os.path.dirname(status))})"] = int(
            fields["voluntary_ctxt_switches"]
        ) + int(fields["nonvoluntary_ctxt_switches"])
    return counts


def idle_row(args):
    agent = Agent([os.path.join(args.bin, "hostgauge")])
    try:
        agent.batch(1)
        time.sleep(0.5)
        before = task_switches(agent.proc.pid)
        time.sleep(args.idle_seconds)
        after = task_switches(agent.proc.pid)
    finally:
        agent.close()
    scale = 60.0 / args.idle_seconds
    return {k: (after.get(k, 0) - v) * scale for k, v in before.items()}


def fmt_time(seconds):
    us = seconds * 1e6
    if us >= 1000:
        return f"{us / 1000:.3g} ms"
    return f"{us:.3g} µs"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--floors", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--idle-seconds", type=float, default=60)
    args = parser.parse_args()
    args.rounds = 5 if args.quick else 21
    args.requests = 200 if args.quick else 2000
    scan_rounds = 5 if args.quick else 21
    if args.quick:
        args.idle_seconds = min(args.idle_seconds, 5)

    rows = []  # (work, ours, floor, ratio, target, note)
    skip = namespace_skip_reason()

    def add(work, target, measure):
        print(f"measuring: {work}", file=sys.stderr, flush=True)
        try:
            (mine, theirs, ratio, cpu), note = measure()
            rows.append(
                (work, fmt_time(mine), fmt_time(theirs), f"{ratio:.2f}", f"{cpu:.2f}", target, note)
            )
        except Exception as e:  # a broken row is reported, the others still run
            rows.append((work, "", "", "failed", "", target, str(e)))

    def skipped(work, target):
        rows.append((work, "", "", "skipped", "", target, skip))

    with tempfile.TemporaryDirectory() as tmp:
        # Without a battery: an empty power_supply folder where a namespace allows one; else the
        # machine as it is, which says whether it has supplies.
        empty = os.path.join(tmp, "no-power-supply")
        os.mkdir(empty)
        has_supply = bool(glob.glob("/sys/class/power_supply/*"))
        no_battery = []
        note = ""
        if os.path.isdir("/sys/class/power_supply") and not skip:
            no_battery = [(empty, "/sys/class/power_supply")]
        elif has_supply:
            note = "the machine's own power supplies (" + skip + ")"

        def status(mounts, note=""):
            return lambda: (status_row(args, mounts), note)

        add("status request, pipelined, no battery", "≤ 1.15", status(no_battery, note))

        supplies = os.path.join(tmp, "power_supply")
        fake_power_supply(supplies)
        if skip:
            skipped("status request, with a battery (fake power_supply)", "≤ 1.25")
        else:
            add(
                "status request, with a battery (fake power_supply)",
                "≤ 1.25",
                status([(supplies, "/sys/class/power_supply")]),
            )

        cpuinfo = os.path.join(tmp, "cpuinfo")
        fake_cpuinfo(cpuinfo, 256)
        if skip:
            skipped("status request, 256 logical processors (fake /proc/cpuinfo)", "≤ 1.0")
        else:
            mounts = [(cpuinfo, "/proc/cpuinfo")] + no_battery
            add(
                "status request, 256 logical processors (fake /proc/cpuinfo)",
                "≤ 1.0",
                status(mounts),
            )

        idle = Idle()
        try:
            own = process_count()
            for label, total in (("the machine's own", 0), ("", own + 1000), ("", 5000)):
                if total:
                    idle.grow_to(total)
                count = process_count()
                work = f"scan to its line, {count:,} processes" + (f" ({label})" if label else "")

                def scan():
                    ours = [os.path.join(args.bin, "loadscan")]
                    floor = [os.path.join(args.floors, "floor_scan"), "--once"]
                    scan_once(ours)
                    scan_once(floor)
                    result = interleave(
                        scan_rounds, lambda: scan_once(ours), lambda: scan_once(floor)
                    )
                    return result, ""

                add(work, "≤ 1.0", scan)
        finally:
            idle.stop()

    print(f"measuring: idle agent for {args.idle_seconds:g} s", file=sys.stderr, flush=True)
    wakeups = idle_row(args)

    print()
    print("| work | ours | floor | ours ÷ floor | target | processor time, ours ÷ floor | note |")
    print("|---|---:|---:|---:|---|---:|---|")
    for work, mine, theirs, ratio, cpu, target, note in rows:
        print(f"| {work} | {mine} | {theirs} | {ratio} | {target} | {cpu} | {note} |")
    per_thread = ", ".join(f"{k}: {v:.0f}" for k, v in sorted(wakeups.items()))
    print(
        f"| idle agent: wake-ups per minute (over {args.idle_seconds:g} s) | "
        f"{sum(wakeups.values()):.0f} | | | 0 | | {per_thread} |"
    )
    print()
    print(
        "Elapsed times are medians; the ratios are medians of per-round ratios (elapsed, and"
        " processor time of all the program's threads)."
    )
    print(
        f"Medians of {args.rounds} interleaved rounds ({args.requests} pipelined requests each) "
        f"for status, {scan_rounds} for scans; load average at the end "
        f"{' '.join(open('/proc/loadavg').read().split()[:3])}."
    )


if __name__ == "__main__":
    main()

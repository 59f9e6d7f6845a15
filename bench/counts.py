#!/usr/bin/env python3
"""What a request costs in counts that do not move with the machine's load.

Seeds a private MariaDB as bench/run.py does and, for each scenario and each
binary given, measures:
- system calls per request: `perf stat` on the service's syscall tracepoints
  while wrk runs at 64 connections (reads that found nothing and epoll waits
  with a zero timeout are counted apart);
- instructions per request: the service under callgrind while wrk runs at 8
  connections; the counters are zeroed after a warm-up and dumped at the end.
Timings here move by up to 2x between runs; these counts do not (the
instruction count is the same for the same binary and input, the system
calls move a little with how often a read finds its data at once).

Usage: sudo python3 bench/counts.py [--binary PATH ...] [--only A,B] [--seconds 4]
The default binary is this checkout's release build. Report:
build/release/counts-report.md.
"""
import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as bench  # noqa: E402

CALLS = ["recvfrom", "sendmsg", "sendto", "poll", "epoll_wait", "epoll_ctl", "futex", "write"]


def ensure_counting_tools():
    missing = [p for p, tool in (("linux-perf", "perf"), ("valgrind", "valgrind")) if not shutil.which(tool)]
    if missing:
        bench.run(["apt-get", "install", "-y", "-qq", *missing])


def syscalls(binary, dsn, env, seconds, tmp):
    """System calls per request of `binary` under wrk at 64 connections."""
    service = bench.Service(dsn, tmp / "service.log", binary=binary)
    try:
        bench.wrk(env, 64, 2, tmp)  # warm-up
        events = ["-e", "syscalls:sys_exit_recvfrom", "--filter", "ret < 0",
                  "-e", "syscalls:sys_enter_epoll_wait", "--filter", "timeout == 0"]
        for call in CALLS:
            events += ["-e", f"syscalls:sys_enter_{call}"]
        out = tmp / "perf-stat.txt"
        perf = subprocess.Popen(["perf", "stat", "-x", ",", *events, "-p", str(service.pid), "-o", str(out),
                                 "--", "sleep", str(seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        r = bench.wrk(env, 64, seconds, tmp)
        perf.wait()
    finally:
        service.stop()
    # In the order asked for: the two filtered events first, then one line per call.
    lines = [line.split(",") for line in out.read_text().splitlines()]
    values = [int(parts[0]) for parts in lines if len(parts) > 2 and parts[0].strip().isdigit()]
    if len(values) != 2 + len(CALLS):
        raise SystemExit(f"perf stat counted {len(values)} of {2 + len(CALLS)} events; see {out}")
    counts = dict(zip(["EAGAIN", "zero-timeout", *CALLS], values))
    return {k: v / max(1, r["requests"]) for k, v in counts.items()}


def instructions(binary, dsn, env, seconds, tmp):
    """Instructions per request of `binary` under wrk at 8 connections (callgrind)."""
    dump = tmp / "callgrind.out"
    log = open(tmp / "callgrind-service.log", "wb")
    proc = subprocess.Popen(["valgrind", "--tool=callgrind", f"--callgrind-out-file={dump}", str(binary)],
                            env=bench.service_env(dsn), stdout=log, stderr=subprocess.STDOUT)
    try:
        for _ in range(600):
            if bench.port_open(3030):
                break
            if proc.poll() is not None:
                raise SystemExit(f"service under callgrind exited; see {log.name}")
            time.sleep(0.1)
        bench.wrk(env, 8, 1, tmp)  # warm-up
        bench.run(["callgrind_control", "-z", str(proc.pid)], stdout=subprocess.DEVNULL)
        r = bench.wrk(env, 8, seconds, tmp)
        bench.run(["callgrind_control", "-d", str(proc.pid)], stdout=subprocess.DEVNULL)
    finally:
        proc.terminate()
        proc.wait()
        log.close()
    total = 0
    for part in tmp.glob("callgrind.out.*"):  # the dump asked for
        m = re.search(r"^(?:summary|totals): (\d+)", part.read_text(errors="replace"), re.M)
        if m:
            total = int(m[1])
        part.unlink()
    for leftover in tmp.glob("callgrind.out"):
        leftover.unlink()
    return total / max(1, r["requests"])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--binary", action="append", default=[], help="a service binary (repeatable)")
    ap.add_argument("--only", default="", help="comma-separated parts of scenario names")
    ap.add_argument("--seconds", type=int, default=4)
    args = ap.parse_args()
    bench.enter_private_netns("quiz-api")
    ensure_counting_tools()
    binaries = [pathlib.Path(b) for b in args.binary] or [bench.BUILD / "cmd" / "quiz-api"]
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quiz-counts-"))
    port = int(bench.run([str(bench.ROOT / "scripts" / "localdb.sh"), "start", str(tmp / "db")],
                         capture_output=True).stdout)
    db = "quiz_counts"
    bench.sql(port, "tavolen_quiz", f"CREATE DATABASE {db} CHARACTER SET utf8mb4;")
    dsn = f"tavolen@tcp(127.0.0.1:{port})/{db}?charset=utf8&parseTime=True&loc=Local"
    report = ["# Counts per request", "",
              f"System calls at 64 connections, instructions (callgrind) at 8; {args.seconds} s each.", "",
              "| scenario | binary | instructions | " + " | ".join(["recvfrom (EAGAIN)", "sendmsg", "sendto", "poll",
                                                               "epoll_wait (zero timeout)", "epoll_ctl", "futex",
                                                               "write", "all calls"]) + " |",
              "|---|---|---:|" + "---:|" * 9]
    try:
        seeder = bench.Service(dsn, tmp / "seed.log", binary=binaries[0])
        try:
            ids, token, ids_file, quiz_file = bench.seed_catalogue(port, db, tmp)
        finally:
            seeder.stop()
        for name, env in bench.chosen(bench.cheap_reads(token, ids_file, quiz_file), args.only):
            for binary in binaries:
                bench.log(f"{name}: {binary}")
                c = syscalls(binary, dsn, env, args.seconds, tmp)
                ir = instructions(binary, dsn, env, args.seconds, tmp)
                g = lambda k: c.get(k, 0.0)  # noqa: E731
                all_calls = sum(g(k) for k in CALLS)
                report.append(
                    f"| {name} | {binary} | {ir:,.0f} | {g('recvfrom'):.2f} ({g('EAGAIN'):.2f}) | {g('sendmsg'):.2f} | "
                    f"{g('sendto'):.2f} | {g('poll'):.2f} | {g('epoll_wait'):.2f} ({g('zero-timeout'):.2f}) | "
                    f"{g('epoll_ctl'):.2f} | {g('futex'):.2f} | {g('write'):.2f} | {all_calls:.1f} |")
    finally:
        bench.run([str(bench.ROOT / "scripts" / "localdb.sh"), "stop", str(tmp / "db")])
    text = "\n".join(report) + "\n"
    print(text)
    (bench.BUILD / "counts-report.md").write_text(text)


if __name__ == "__main__":
    main()

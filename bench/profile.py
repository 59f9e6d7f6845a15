#!/usr/bin/env python3
"""Where the service's CPU time goes, per scenario and by layer.

Builds the release binary, starts a private MariaDB seeded as bench/run.py
seeds it, and for each scenario runs wrk while `perf record` samples the
service (cpu-clock, so it works on guests without hardware counters; call
graphs through DWARF unwinding). Every sample's own function (self time) is
put in one layer by its symbol and object: the kernel (split by the system
call or interrupt path it sits under), the MariaDB client, OpenSSL, the C
and C++ runtimes and the allocator, Asio, Beast, Boost.Context, and the
service's own namespaces. The table shows each layer's share and its
microseconds per request (the service's CPU seconds over the requests wrk
counted, times the share). It is printed and written to
build/release/profile-report.md.

Usage: sudo python3 bench/profile.py [--seconds 5] [--connections 64] [--only A,B] [--binary PATH]
"""
import argparse
import collections
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as bench  # noqa: E402

# Layers of a user-space symbol, first match wins: (layer, pattern on "object symbol").
USER_LAYERS = [
    ("MariaDB client (Connector/C)", r"libmariadb|^\S+ (mysql_|mthd_|ma_|net_|my_|mariadb_|pvio_)"),
    ("OpenSSL (HMAC, random)", r"libcrypto|libssl"),
    ("allocator (malloc, free)", r"\b(malloc|free|cfree|_int_malloc|_int_free|realloc|calloc|operator new|operator delete|tcache|malloc_consolidate|unlink_chunk)"),
    ("C library (memcpy, strings, locks)", r"libc\.so|libc-|ld-linux"),
    ("fibers (Boost.Context, task switches)", r"boost::context|jump_fcontext|ontop_fcontext|make_fcontext|\bfiber::"),
    ("Asio (reactor, scheduler)", r"boost::asio"),
    ("Beast (HTTP parser, serializer)", r"boost::beast"),
    ("fmt (formatting)", r"\bfmt::|libfmt"),
    ("JSON (writer, binder, Boost.JSON)", r"\bjson::|boost::json"),
    ("tokens (jwt::)", r"\bjwt::"),
    ("database layer (mysql::)", r"\bmysql::"),
    ("HTTP engine (web::)", r"\bweb::"),
    ("console and access log", r"\bconsole::|\btext::"),
    ("repositories, services, controllers", r"\b(repositories|services|controllers|middleware|routers|models)::"),
    ("C++ runtime (libstdc++)", r"libstdc\+\+|std::"),
]

# The kernel's samples, by the system call or path they sit under (first frame matching).
KERNEL_PATHS = [
    ("send (TCP)", r"(__sys_sendto|tcp_sendmsg|__x64_sys_sendto|sys_sendmsg|__x64_sys_sendmsg|__x64_sys_writev)"),
    ("receive (TCP)", r"(__sys_recvfrom|tcp_recvmsg|__x64_sys_recvfrom|__x64_sys_recvmsg|__x64_sys_readv)"),
    ("write (console, files)", r"(ksys_write|__x64_sys_write\b)"),
    ("read", r"(ksys_read|__x64_sys_read\b)"),
    ("epoll_wait", r"(do_epoll_wait|__x64_sys_epoll_wait|__x64_sys_epoll_pwait)"),
    ("epoll_ctl", r"(__x64_sys_epoll_ctl|do_epoll_ctl)"),
    ("futex (wake-ups)", r"(__x64_sys_futex|do_futex)"),
    ("timers", r"(timerfd|__x64_sys_timerfd_settime|hrtimer)"),
    ("accept, close, other calls", r"(__x64_sys_|__do_sys_)"),
    ("interrupts, softirq (network)", r"(irq|softirq|net_rx_action|do_softirq|asm_sysvec)"),
]


def perf_record(pid, seconds, out):
    return subprocess.Popen(["perf", "record", "-q", "-e", "cpu-clock", "-F", "999", "--call-graph", "dwarf,16384",
                             "-p", str(pid), "-o", str(out), "--", "sleep", str(seconds)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def layer_of(frames):
    """frames: [(symbol, object)], innermost first."""
    sym, obj = frames[0]
    if "kernel" in obj or obj.startswith("[k"):
        for symbol, _ in frames:
            for name, pattern in KERNEL_PATHS:
                if re.search(pattern, symbol):
                    return "kernel: " + name
        return "kernel: other"
    text = f"{obj} {sym}"
    for name, pattern in USER_LAYERS:
        if re.search(pattern, text):
            return name
    return "other (unresolved, the service's own)"


def samples(data):
    """Yields the frames of each sample of `data` (perf script output)."""
    out = subprocess.run(["perf", "script", "-i", str(data), "-F", "ip,sym,dso", "--no-inline"],
                         capture_output=True, text=True, errors="replace").stdout
    frames = []
    for line in out.splitlines() + [""]:
        line = line.strip()
        if not line:
            if frames:
                yield frames
            frames = []
            continue
        m = re.match(r"[0-9a-f]+\s+(.*?)\s+\(([^)]*)\)$", line)
        if m:
            frames.append((m[1], os.path.basename(m[2])))


def profile(data):
    counts = collections.Counter()
    for frames in samples(data):
        counts[layer_of(frames)] += 1
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--only", default="", help="comma-separated parts of scenario names")
    ap.add_argument("--binary", default="", help="the service binary (default: this checkout's release build)")
    args = ap.parse_args()
    bench.enter_private_netns("quiz-api")
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quiz-profile-"))
    dbdir = tmp / "db"
    port = int(bench.run([str(bench.ROOT / "scripts" / "localdb.sh"), "start", str(dbdir)],
                         capture_output=True).stdout)
    db = "quiz_profile"
    bench.sql(port, "tavolen_quiz", f"CREATE DATABASE {db} CHARACTER SET utf8mb4;")
    dsn = f"tavolen@tcp(127.0.0.1:{port})/{db}?charset=utf8&parseTime=True&loc=Local"
    binary = pathlib.Path(args.binary) if args.binary else None
    report = ["# Where the service's CPU time goes", "",
              f"Release build, {args.connections} connections, {args.seconds} s per scenario, perf cpu-clock at "
              "999 Hz with DWARF call graphs; self time by layer.", ""]
    try:
        service = bench.Service(dsn, tmp / "service.log", binary=binary)
        try:
            ids, token, ids_file, quiz_file = bench.seed_catalogue(port, db, tmp)
            for name, env in bench.chosen(bench.cheap_reads(token, ids_file, quiz_file), args.only):
                bench.log(f"profiling {name}")
                bench.wrk(env, args.connections, 2, tmp)  # warm-up
                stats = bench.ProcessStats(service.pid)
                data = tmp / "perf.data"
                cpu0 = stats.cpu_seconds()
                recorder = perf_record(service.pid, args.seconds, data)
                r = bench.wrk(env, args.connections, args.seconds, tmp)
                recorder.wait()
                cpu = stats.cpu_seconds() - cpu0
                us = 1e6 * cpu / max(1, r["requests"])
                counts = profile(data)
                total = sum(counts.values()) or 1
                report += [f"## {name}: {r['rps']:,.0f} req/s, {us:.1f} µs of service CPU per request "
                           f"(sampling included), {total:,} samples", "",
                           "| layer | share | µs per request |", "|---|---:|---:|"]
                for layer, n in counts.most_common():
                    report.append(f"| {layer} | {100 * n / total:.1f} % | {us * n / total:.1f} |")
                report.append("")
        finally:
            service.stop()
    finally:
        bench.run([str(bench.ROOT / "scripts" / "localdb.sh"), "stop", str(dbdir)])
    text = "\n".join(report) + "\n"
    print(text)
    (bench.BUILD / "profile-report.md").write_text(text)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Resident memory of the service while clients hold unfinished requests or ask
for whole-catalogue answers, against its memory budget (CLIENT_MEMORY_MIB):

- 300 connections that each send a head announcing 8 MiB and 8 MiB - 1 of body, then stop;
- 10,000 connections that each send 64 KB of a head, then stop;
- one GET /program?limit=-1 at --rows programs alone (peak growth per byte of answer),
  then 24 concurrent ones.

For each it reports the resident size before, the peak (VmHWM, reset before each
case), how many requests were refused with 503, and the resident size once the
connections are closed and the service had --settle seconds.

Usage: sudo python3 bench/client_memory.py [--budget-mib N] [--rows 100000] [--settle 5] [--binary PATH]
"""
import argparse
import json
import pathlib
import resource
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as bench  # noqa: E402

ROOT = bench.ROOT


def status_kib(pid, field):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def reset_peak(pid):
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def refusals(log_path):
    return pathlib.Path(log_path).read_bytes().count(b"| 503 |")


def hold(count, head, body=b"", patience=3.0):
    """Opens `count` connections that each send `head` and `body` and keep them open."""
    socks = [None] * count

    def one(i):
        s = socket.create_connection(("127.0.0.1", 3030))
        s.settimeout(patience)
        try:
            s.sendall(head)
            if body:
                s.sendall(body)
        except OSError:
            pass  # refused, or paused by the budget
        socks[i] = s

    threads = [threading.Thread(target=one, args=(i,)) for i in range(min(count, 300))]
    if count <= 300:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    else:
        for i in range(count):
            one(i)
    return socks


def case(svc, log_path, settle, name, action):
    pid = svc.proc.pid
    reset_peak(pid)
    before = status_kib(pid, "VmRSS")
    refused_before = refusals(log_path)
    extra = action()
    peak = status_kib(pid, "VmHWM")
    refused = refusals(log_path) - refused_before
    time.sleep(settle)
    after = status_kib(pid, "VmRSS")
    return (f"| {name} | {before / 1024:.0f} | {peak / 1024:.0f} | {(peak - before) / 1024:.0f} | "
            f"{refused} | {after / 1024:.0f} | {(after - before) / 1024:.0f} | {extra} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--budget-mib", type=int, default=0, help="0: the service's default")
    ap.add_argument("--rows", type=int, default=100000)
    ap.add_argument("--settle", type=float, default=5.0)
    ap.add_argument("--binary", help="another build of the service (default: build/release)")
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    bench.enter_private_netns("quiz-api")
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quiz-memory-"))
    port = int(bench.run([str(ROOT / "scripts" / "localdb.sh"), "start", str(tmp / "db")],
                         capture_output=True).stdout)
    db = "quiz_memory"
    bench.sql(port, "tavolen_quiz", f"CREATE DATABASE {db} CHARACTER SET utf8mb4;")
    dsn = f"tavolen@tcp(127.0.0.1:{port})/{db}?charset=utf8&parseTime=True&loc=Local"
    env = {"CLIENT_MEMORY_MIB": str(args.budget_mib)} if args.budget_mib else {}
    log_path = tmp / "service.log"
    svc = bench.Service(dsn, log_path, binary=args.binary, extra_env=env)
    rows = []
    try:
        bench.seed_programs(port, db, args.rows)
        bench.seed_users(1)
        token = json.loads(bench.http("POST", "/auth/login", {"username": "bench0", "password": "password-0"})[1])["token"]

        def bodies():
            head = (f"POST /program HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {token}\r\n"
                    f"Content-Length: {8 * 1024 * 1024}\r\n\r\n").encode()
            socks = hold(300, head, b"{" * (8 * 1024 * 1024 - 1))
            probe = bench.http("GET", "/program?limit=1", token=token)[0]
            for s in socks:
                s.close()
            return f"probe {probe}"

        def heads():
            socks = hold(10000, b"GET /program HTTP/1.1\r\nHost: x\r\nX-Filler: " + b"h" * 64000)
            probe = bench.http("GET", "/program?limit=1", token=token)[0]
            for s in socks:
                s.close()
            return f"probe {probe}"

        def alone():
            status, body = bench.http("GET", "/program?limit=-1", token=token)
            alone.size = len(body)
            return f"{status}, {len(body) / 2**20:.1f} MiB"

        def concurrent():
            statuses = []
            lock = threading.Lock()

            def one():
                status, body = bench.http("GET", "/program?limit=-1", token=token)
                ok = status == 503 or (status == 200 and len(json.loads(body)["data"]) > 0)
                with lock:
                    statuses.append(status if ok else f"bad {status}")

            threads = [threading.Thread(target=one) for _ in range(24)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            return f"{statuses.count(200)} answered 200, {statuses.count(503)} 503, others {len(statuses) - statuses.count(200) - statuses.count(503)}"

        rows.append(case(svc, log_path, args.settle, "300 connections holding 8 MiB - 1 of body", bodies))
        rows.append(case(svc, log_path, args.settle, "10,000 connections holding 64 KB of head", heads))
        rows.append(case(svc, log_path, args.settle, f"1 GET /program?limit=-1 at {args.rows} rows", alone))
        rows.append(case(svc, log_path, args.settle, f"24 concurrent GET /program?limit=-1 at {args.rows} rows", concurrent))
    finally:
        svc.stop()
        bench.run([str(ROOT / "scripts" / "localdb.sh"), "stop", str(tmp / "db")])
    budget = f"{args.budget_mib} MiB" if args.budget_mib else "the default"
    print(f"\nRelease build, budget {budget}; sizes in MiB; 'after' {args.settle:.0f} s after the connections closed.\n")
    print("| case | before | peak | peak - before | refused (503) | after | after - before | notes |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    for r in rows:
        print(r)


if __name__ == "__main__":
    main()

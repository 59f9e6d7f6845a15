#!/usr/bin/env python3
"""Peak resident memory of the service with many idle keep-alive connections
under load: opens `--idle` connections that each make one request and then stay
open, runs the 64-connection GET /program/:id load beside them, and reports
the service's VmHWM before and after, per idle connection, and with requests
held suspended on a row lock (what a suspended request costs).

Usage: sudo python3 bench/idle_memory.py [--idle 10000] [--seconds 10]
"""
import argparse
import json
import os
import pathlib
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as bench  # noqa: E402

ROOT = bench.ROOT


def rss_kib(pid, field="VmRSS"):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def open_idle(count):
    socks = []
    request = b"GET /user HTTP/1.1\r\nHost: bench\r\n\r\n"
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", 3030))
        s.sendall(request)
        socks.append(s)
    for s in socks:  # every answer read: the connections are idle keep-alive ones now
        data = b""
        while b"\r\n\r\n" not in data:
            data += s.recv(4096)
    return socks


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--idle", type=int, default=10000)
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--held", type=int, default=60)
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    bench.enter_private_netns("quiz-api")
    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quiz-idle-"))
    dbdir = tmp / "db"
    port = int(bench.run([str(ROOT / "scripts" / "localdb.sh"), "start", str(dbdir)], capture_output=True).stdout)
    db = "quiz_idle"
    bench.sql(port, "tavolen_quiz", f"CREATE DATABASE {db} CHARACTER SET utf8mb4;")
    dsn = f"tavolen@tcp(127.0.0.1:{port})/{db}?charset=utf8&parseTime=True&loc=Local"
    svc = bench.Service(dsn, tmp / "service.log")
    lines = []
    try:
        bench.seed_programs(port, db, 2000)
        ids = bench.sql_rows(port, db, "SELECT id FROM program")
        bench.seed_users(2)
        token = json.loads(bench.http("POST", "/auth/login", {"username": "bench1", "password": "password-1"})[1])["token"]
        ids_file = tmp / "paths"
        ids_file.write_text("".join(f"/program/{i}\n" for i in ids))
        start = rss_kib(svc.proc.pid)
        lines.append(f"after start-up and seeding: RSS {start / 1024:.1f} MiB")
        socks = open_idle(args.idle)
        idle = rss_kib(svc.proc.pid)
        lines.append(f"{args.idle} idle keep-alive connections: RSS {idle / 1024:.1f} MiB "
                     f"({(idle - start) * 1024 / args.idle:,.0f} bytes each)")
        r = bench.wrk({"PATHS_FILE": str(ids_file), "TOKEN": token}, 64, args.seconds, tmp)
        lines.append(f"plus 64 connections of GET /program/:id for {args.seconds} s: {r['rps']:,.0f} req/s, "
                     f"{r['unexpected']} unexpected; peak RSS (VmHWM) {rss_kib(svc.proc.pid, 'VmHWM') / 1024:.1f} MiB")
        for s in socks:
            s.close()

        # Requests suspended on a row lock: what each one costs while it waits.
        time.sleep(1)
        before = rss_kib(svc.proc.pid)
        holder = subprocess.Popen(["mariadb", "--no-defaults", "--protocol=TCP", "-h127.0.0.1", f"-P{port}",
                                   "-utavolen", db], stdin=subprocess.PIPE, text=True)
        holder.stdin.write(f"START TRANSACTION; SELECT id FROM program WHERE id='{ids[0]}' FOR UPDATE; SELECT SLEEP(30);\n")
        holder.stdin.flush()
        time.sleep(1)
        body = json.dumps({"course": "c", "subject": "s", "content": "x", "tag": [], "status": "on",
                           "publish_at": "2024-05-01"})
        threads = [threading.Thread(target=bench.http, args=("PUT", f"/program/{ids[0]}", json.loads(body), token))
                   for _ in range(args.held)]
        for t in threads:
            t.start()
        time.sleep(3)
        during = rss_kib(svc.proc.pid)
        lines.append(f"{args.held} requests suspended on a row lock: RSS +{(during - before):,} KiB "
                     f"({(during - before) / args.held:.1f} KiB each, with their pool connections)")
        holder.kill()
        holder.wait()
        for t in threads:
            t.join()
    finally:
        svc.stop()
        bench.run([str(ROOT / "scripts" / "localdb.sh"), "stop", str(dbdir)])
        shutil.rmtree(tmp, ignore_errors=True)
    print("\n".join(lines))


if __name__ == "__main__":
    main()

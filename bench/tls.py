#!/usr/bin/env python3
"""Encrypted against plain database connections, the same build in the same run.

Starts a private MariaDB that presents a certificate of a CA made for the run,
seeds it as bench/compare.py does, and measures GET /program/:id, GET /quiz and
POST /program with the database behind bench/delay_proxy (`--delay-us` each way,
a database on another host), once with a plain connection string and once with
tls=true (DATABASE_TLS_CA naming the run's CA). In each round the two run a
scenario back to back, the one that goes first alternating. Reports medians of
the rounds and the median of the per-round ratios (TLS / plain) to
build/release/tls-report.md.

With --base-binary PATH another build (an earlier revision's release binary)
runs over TLS as a third arm of the same rotation.

Usage: sudo python3 bench/tls.py [--rounds 3] [--seconds 6] [--delay-us 500] [--connections 64]
                                 [--base-binary PATH]
"""
import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as bench  # noqa: E402

ROOT = bench.ROOT
PROXY_PORT = 3399


def make_certificates(folder):
    """A CA and a server certificate it signed for 127.0.0.1."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Bench CA",
            "-keyout", str(folder / "ca.key"), "-out", str(folder / "ca.pem"),
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    (folder / "server.ext").write_text("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=bench-db", "-keyout", str(folder / "server.key"),
            "-out", str(folder / "server.csr"))
    openssl("x509", "-req", "-days", "2", "-in", str(folder / "server.csr"), "-CA", str(folder / "ca.pem"),
            "-CAkey", str(folder / "ca.key"), "-CAcreateserial", "-extfile", str(folder / "server.ext"),
            "-out", str(folder / "server.pem"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=6)
    ap.add_argument("--delay-us", type=int, default=500)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--base-binary", default="", help="another build, run over TLS as a third arm")
    args = ap.parse_args()
    bench.enter_private_netns("quiz-api", "delay_proxy")

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quiz-tls-bench-"))
    make_certificates(tmp)
    dbdir = tmp / "db"
    env = dict(os.environ, LOCALDB_ARGS=f"--ssl-cert={tmp / 'server.pem'} --ssl-key={tmp / 'server.key'}")
    port = int(bench.run([str(ROOT / "scripts" / "localdb.sh"), "start", str(dbdir)], capture_output=True,
                         env=env).stdout)
    db = "quiz_tls"
    bench.sql(port, "tavolen_quiz", f"CREATE DATABASE {db} CHARACTER SET utf8mb4;")
    mariadb = bench.ProcessStats(int((dbdir / "mysqld.pid").read_text()))
    proxy = subprocess.Popen([str(bench.BUILD / "bench" / "delay_proxy"), "--listen", str(PROXY_PORT), "--to",
                              str(port), "--delay-us", str(args.delay_us), "--threads", "4"],
                             stdout=subprocess.DEVNULL)
    dsn = lambda p, tls: (f"tavolen@tcp(127.0.0.1:{p})/{db}?charset=utf8&parseTime=True&loc=Local"  # noqa: E731
                          + ("&tls=true" if tls else ""))
    ca_env = {"DATABASE_TLS_CA": str(tmp / "ca.pem")}
    try:
        seeder = bench.Service(dsn(port, False), tmp / "seed.log")
        try:
            ids, token, ids_file, quiz_file = bench.seed_catalogue(port, db, tmp)
        finally:
            seeder.stop()
        body = json.dumps({"course": "Bench course", "subject": "Benchmark subject", "content": "x" * 200,
                           "tag": ["web", "intro"], "status": "on", "publish_at": "2024-05-01"})
        scenarios = [
            ("GET /program/:id", {"PATHS_FILE": str(ids_file), "TOKEN": token}),
            ("GET /quiz", {"PATHS_FILE": str(quiz_file), "TOKEN": token}),
            ("POST /program", {"METHOD": "POST", "TARGET": "/program", "BODY": body, "TOKEN": token}),
        ]
        arms = [("plain", False, None), ("tls", True, None)]
        if args.base_binary:
            arms.append(("base", True, args.base_binary))
        results = {(n, a): [] for n, _ in scenarios for a, _, _ in arms}
        for rnd in range(args.rounds):
            for index, (name, wrk_env) in enumerate(scenarios):
                shift = (rnd + index) % len(arms)  # which arm goes first rotates
                for arm, tls, binary in arms[shift:] + arms[:shift]:
                    svc = bench.Service(dsn(PROXY_PORT, tls), tmp / "service.log", binary=binary,
                                        extra_env=ca_env if tls else None)
                    try:
                        bench.log(f"round {rnd + 1} {arm}: {name}")
                        results[(name, arm)].append(bench.measure(svc, wrk_env, args.connections, args.seconds, tmp,
                                                                  database=mariadb))
                    finally:
                        svc.stop()
                    if name.startswith("POST"):
                        bench.remove_written(port, db, mariadb)
    finally:
        proxy.terminate()
        proxy.wait()
        bench.run([str(ROOT / "scripts" / "localdb.sh"), "stop", str(dbdir)])

    lines = [f"Database {args.delay_us} µs away each way (bench/delay_proxy), {args.connections} connections, "
             f"{args.seconds} s per run, {args.rounds} rounds, plain and tls=true alternating; medians."
             + (f" Base: {args.base_binary} over TLS." if args.base_binary else ""), "",
             "| scenario | plain req/s | TLS req/s | TLS / plain (paired) | plain p99 ms | TLS p99 ms | "
             "plain req/CPU-s | TLS req/CPU-s | unexpected | steal % | base TLS req/s | base TLS p99 ms |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, _ in scenarios:
        plain, tls, base = results[(name, "plain")], results[(name, "tls")], results.get((name, "base"), [])
        med = lambda rs, key: statistics.median(r[key] for r in rs)  # noqa: E731
        paired = statistics.median(t["rps"] / p["rps"] for p, t in zip(plain, tls) if p["rps"] > 0)
        lines.append(f"| {name} | {med(plain, 'rps'):,.0f} | {med(tls, 'rps'):,.0f} | {paired:.2f} | "
                     f"{med(plain, 'p99'):.2f} | {med(tls, 'p99'):.2f} | "
                     f"{statistics.median(bench.per_cpu(r) for r in plain):,.0f} | "
                     f"{statistics.median(bench.per_cpu(r) for r in tls):,.0f} | "
                     f"{sum(r['unexpected'] for r in plain + tls + base)} | {med(plain + tls, 'steal'):.0f} | "
                     + (f"{med(base, 'rps'):,.0f} | {med(base, 'p99'):.2f} |" if base else "– | – |"))
    lines.append("")
    lines.append("Every run (req/s): " + "; ".join(
        f"{n} " + " ".join(f"{a} {[round(r['rps']) for r in results[(n, a)]]}" for a, _, _ in arms)
        for n, _ in scenarios))
    text = "\n".join(lines) + "\n"
    print(text)
    (bench.BUILD / "tls-report.md").write_text(text)


if __name__ == "__main__":
    main()

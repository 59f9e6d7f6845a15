#!/usr/bin/env python3
"""Two builds of the service against each other, in the same run.

Builds the release binary of this checkout and of an earlier revision (`--base`,
in a scratch worktree), seeds one private MariaDB, then runs every scenario
for both binaries back to back in alternating order, first with the database on loopback,
then through bench/delay_proxy adding `--delay-us` each way (a database on
another host). The bare Connector/C client runs the same statements through
the same proxy at the same concurrency. Reports medians of the rounds and the
requests per CPU-second of the service.

Usage: sudo python3 bench/compare.py --base REV [--rounds 3] [--seconds 8] [--delay-us 500] [--only A,B]
       [--loopback-only] [--connections 64]
"""
import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import run as bench  # noqa: E402

ROOT = bench.ROOT
PROXY_PORT = 3041


def per_request(runs, key, scale=1e6):
    """The median over `runs` of `key` per request (CPU seconds as µs by default)."""
    return statistics.median(scale * r[key] / max(1, r["requests"]) for r in runs)


def build_base(rev, tmp):
    tree = tmp / "base"
    bench.run(["git", "-C", str(ROOT), "worktree", "add", "--detach", str(tree), rev], stdout=subprocess.DEVNULL)
    nm = ROOT / "node_modules"
    if nm.exists():
        (tree / "node_modules").symlink_to(nm)
    bench.run(["cmake", "-S", str(tree), "-B", str(tree / "build"), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
               "-DQUIZ_BUILD_TESTS=OFF", "-DQUIZ_BUILD_BENCH=OFF"], stdout=subprocess.DEVNULL)
    bench.run(["cmake", "--build", str(tree / "build"), "--target", "quiz-api"], stdout=subprocess.DEVNULL)
    return tree, tree / "build" / "cmd" / "quiz-api"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--base", required=True, help="the earlier revision")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=int, default=8)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--delay-us", type=int, default=500)
    ap.add_argument("--only", default="", help="comma-separated parts of scenario names")
    ap.add_argument("--loopback-only", action="store_true", help="skip the runs through the delay proxy")
    args = ap.parse_args()
    bench.enter_private_netns("quiz-api", "db_ceiling", "delay_proxy")

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quiz-compare-"))
    base_tree, base_bin = build_base(args.base, tmp)
    new_bin = bench.BUILD / "cmd" / "quiz-api"
    dbdir = tmp / "db"
    port = int(bench.run([str(ROOT / "scripts" / "localdb.sh"), "start", str(dbdir)], capture_output=True).stdout)
    db = "quiz_compare"
    bench.sql(port, "tavolen_quiz", f"CREATE DATABASE {db} CHARACTER SET utf8mb4;")
    mariadb = bench.ProcessStats(int((dbdir / "mysqld.pid").read_text()))
    proxy = subprocess.Popen([str(bench.BUILD / "bench" / "delay_proxy"), "--listen", str(PROXY_PORT), "--to",
                              str(port), "--delay-us", str(args.delay_us), "--threads", "4"],
                             stdout=subprocess.DEVNULL)
    dsn = lambda p: f"tavolen@tcp(127.0.0.1:{p})/{db}?charset=utf8&parseTime=True&loc=Local"  # noqa: E731
    try:
        seeder = bench.Service(dsn(port), tmp / "seed.log", binary=new_bin)
        try:
            ids, token, ids_file, quiz_file = bench.seed_catalogue(port, db, tmp)
        finally:
            seeder.stop()
        body = json.dumps({"course": "Bench course", "subject": "Benchmark subject", "content": "x" * 200,
                           "tag": ["web", "intro"], "status": "on", "publish_at": "2024-05-01"})
        login = json.dumps({"username": "bench7", "password": "password-7"})
        c = args.connections
        # The cheap reads first; the writes' rows are deleted after each run so
        # that every round sees the same data; the scans (list, search) last, so
        # that statements still running after wrk has gone cannot delay the others.
        scenarios = [
            ("GET /program/:id", {"PATHS_FILE": str(ids_file), "TOKEN": token}, "pk"),
            ("GET /quiz", {"PATHS_FILE": str(quiz_file), "TOKEN": token}, "quiz"),
            ("GET /user", {"TARGET": "/user", "TOKEN": token}, "users"),
            ("GET /user without token (401)", {"TARGET": "/user", "EXPECT": "401"}, None),
            ("POST /program", {"METHOD": "POST", "TARGET": "/program", "BODY": body, "TOKEN": token}, "insert"),
            ("POST /auth/login", {"METHOD": "POST", "TARGET": "/auth/login", "BODY": login}, None),
            ("GET /program?page=1&limit=10", {"TARGET": "/program?page=1&limit=10", "TOKEN": token}, "list"),
            ("GET /program?q=…", {"TARGET": f"/program?q={bench.SEARCH_WORD}&page=2&limit=10", "TOKEN": token}, "search"),
        ]
        scenarios = bench.chosen(scenarios, args.only)
        tables = []
        placements = [("loopback", port)] + ([] if args.loopback_only else [(f"{args.delay_us} µs each way", PROXY_PORT)])
        for label, db_port in placements:
            results = {(n, b): [] for n, _, _ in scenarios for b in ("base", "new")}
            ceilings = {}  # scenario -> the bare client's ops/s, one per round
            # The two builds run each scenario back to back, so that a pair is
            # measured within seconds: the share of the CPU the hypervisor gives
            # this guest changes by the minute. Which goes first alternates from
            # round to round for every scenario.
            for rnd in range(args.rounds):
                for index, (name, env, mode) in enumerate(scenarios):
                    builds = (("base", base_bin), ("new", new_bin))
                    for which, binary in builds if (rnd + index) % 2 == 0 else builds[::-1]:
                        svc = bench.Service(dsn(db_port), tmp / f"{which}.log", binary=binary)
                        try:
                            bench.log(f"[{label}] round {rnd + 1} {which}: {name}")
                            results[(name, which)].append(bench.measure(svc, env, c, args.seconds, tmp,
                                                                             database=mariadb))
                        finally:
                            svc.stop()
                        if name.startswith("POST /program"):
                            bench.remove_written(port, db, mariadb)
                    if mode and db_port == PROXY_PORT:  # the bare client in the same minute
                        ceilings.setdefault(name, []).append(bench.db_ceiling(db_port, db, mode, c, args.seconds))
                        if mode == "insert":
                            bench.remove_written(port, db, mariadb)
            tables.append((label, results, ceilings))
    finally:
        proxy.terminate()
        proxy.wait()
        bench.run([str(ROOT / "scripts" / "localdb.sh"), "stop", str(dbdir)])
        subprocess.run(["git", "-C", str(ROOT), "worktree", "remove", "--force", str(base_tree)])

    raw = [{"db": label, "scenario": n, "build": b, "runs": rs}
           for label, results, _ in tables for (n, b), rs in results.items()]
    raw += [{"db": label, "scenario": n, "build": "bare client", "runs": rs}
            for label, _, ceilings in tables for n, rs in ceilings.items()]
    (bench.BUILD / "compare-raw.json").write_text(json.dumps(raw, indent=1))
    med = lambda rs, k: statistics.median(r[k] for r in rs)  # noqa: E731
    ratio = lambda a, b: f"{a / b:.2f}" if b else "–"  # noqa: E731
    out = [f"# {args.base} (base) against this checkout (new)\n",
           f"{c} connections, {args.seconds} s per scenario, {args.rounds} rounds; in each round the two builds run a"
           " scenario back to back in alternating order. Medians of the rounds; paired = median of the rounds'"
           " new/base ratios (new/bare likewise, the bare client running right after the pair); switches = the"
           " service's context switches per request; steal = the share of the machine's CPU time the hypervisor"
           " gave to other guests during the run; db µs = MariaDB's CPU time per request.\n"]
    for label, results, ceilings in tables:
        out.append(f"\n## Database on {label}\n")
        out.append("| scenario | base req/s | new req/s | new/base | paired | base req/CPU-s | new req/CPU-s |"
                   " base switches | new switches | base db µs | new db µs | new p99 ms | steal % | bare client |"
                   " new/bare | unexpected |")
        out.append("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for name, _, _ in scenarios:
            b, n = results[(name, "base")], results[(name, "new")]
            brps, nrps = med(b, "rps"), med(n, "rps")
            bcpu = statistics.median(bench.per_cpu(r) for r in b)
            ncpu = statistics.median(bench.per_cpu(r) for r in n)
            paired = statistics.median(x["rps"] / y["rps"] for x, y in zip(n, b) if y["rps"])
            switches = lambda rs: per_request(rs, "switches", 1)  # noqa: E731
            db_us = lambda rs: per_request(rs, "db_cpu")  # noqa: E731
            ceil = statistics.median(ceilings[name]) if name in ceilings else None
            bare = statistics.median(x["rps"] / y for x, y in zip(n, ceilings[name])) if name in ceilings else None
            out.append(f"| {name} | {brps:,.0f} | {nrps:,.0f} | {ratio(nrps, brps)} | {paired:.2f} | {bcpu:,.0f} | "
                       f"{ncpu:,.0f} | {switches(b):.2f} | {switches(n):.2f} | {db_us(b):.0f} | {db_us(n):.0f} | "
                       f"{med(n, 'p99'):.2f} | "
                       f"{statistics.median(r['steal'] for r in b + n):.0f} | {f'{ceil:,.0f}' if ceil else '–'} | "
                       f"{f'{bare:.2f}' if bare else '–'} | {sum(r['unexpected'] for r in b + n)} |")
        out.append("")
        out.append(f"Where the machine's CPU goes per request (medians; rest = wrk, the proxy and interrupts; machine ="
                   f" the busy time of all vCPUs, steal included; full = the rate at which this cost fills all"
                   f" {os.cpu_count()} vCPUs, with nothing idle):\n")
        out.append("| scenario | build | req/s | service µs | MariaDB µs | rest µs | machine µs | full req/s |")
        out.append("|---|---|---|---|---|---|---|---|")
        for name, _, _ in scenarios:
            for which in ("base", "new"):
                rs = results[(name, which)]
                svc_us, mariadb_us, all_us = (per_request(rs, k) for k in ("cpu", "db_cpu", "machine_cpu"))
                out.append(f"| {name} | {which} | {med(rs, 'rps'):,.0f} | {svc_us:.0f} | {mariadb_us:.0f} | "
                           f"{max(0.0, all_us - svc_us - mariadb_us):.0f} | {all_us:.0f} | "
                           f"{os.cpu_count() * 1e6 / max(1.0, all_us):,.0f} |")
        out.append("")
        out.append("Peak RSS (MiB): base " + f"{max(r['rss'] for rs in (results[(n, 'base')] for n, _, _ in scenarios) for r in rs):.1f}"
                   + ", new " + f"{max(r['rss'] for rs in (results[(n, 'new')] for n, _, _ in scenarios) for r in rs):.1f}")
    text = "\n".join(out) + "\n"
    print(text)
    (bench.BUILD / "compare-report.md").write_text(text)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

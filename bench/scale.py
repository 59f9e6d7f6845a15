#!/usr/bin/env python3
"""How the list routes grow with the tables, with LIST_SCALE off and on.

Starts a private MariaDB (1 GiB buffer pool) and the release binary inside a
private network namespace (as root), fills `program` and `user` by SQL with rows
shaped as the service writes them up to each size (10,000, 100,000, 1,000,000
by default), and at each size runs every route with the setting off and on,
alternating which goes first, for --rounds rounds; reports the medians. Before
an "off" run the row-count triggers and their table are dropped (as an operator
turning the setting off for good would), so that POST /program pays nothing of
the setting; the "on" start creates and back-fills them again.

Usage: bench/scale.py [--seconds 5] [--connections 64] [--rounds 3] [--sizes 10000,100000,1000000]
                      [--datadir DIR] [--routes "page=1&,POST"] [--on-only page=5000]
--datadir keeps the database in DIR and reuses the rows filled by an earlier run (a
million rows take minutes to fill); sizes below what DIR holds are skipped.
Prints a Markdown table and writes it to build/release/bench-scale.md.
"""
import argparse
import json
import os
import pathlib
import statistics
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from run import (BUILD, ROOT, SEARCH_WORD, ProcessStats, Service, enter_private_netns, http, log,  # noqa: E402
                 measure, remove_written, run, sql, sql_rows)

DB = "quiz_scale"
COURSES = ("Beginner", "Intermediate", "Advanced", "Bootcamp", "Seminar", "Workshop", "Lecture", "Clinic")
DROP_COUNTS = "".join(f"DROP TRIGGER IF EXISTS `{t}_row_count_{e}`;" for t in ("user", "program")
                      for e in ("insert", "delete", "update")) + "DROP TABLE IF EXISTS `row_count`;"


def fill(port, have, want):
    """Rows have+1..want of both tables, by SQL on MariaDB's sequence tables:
    distinct creation times a second apart, the search word in 1 % of the subjects."""
    if want <= have:
        return
    courses = ",".join(f"'{c}'" for c in COURSES)
    sql(port, DB, f"""
INSERT INTO `program` (`id`,`course`,`subject`,`content`,`tag`,`tags`,`status`,`publish_at`,`updated_at`,`created_at`)
SELECT UUID(), ELT(1 + seq % 8, {courses}),
       CONCAT('Course ', seq, IF(seq % 100 = 7, ' {SEARCH_WORD}', ''), ' on algebra and optics'),
       CONCAT('Course ', seq, ': a course about algebra, optics and writing.'),
       CONCAT('["web","', ELT(1 + seq % 4, 'intro', 'math', 'art', 'exam'), '"]'),
       CONCAT('["web","', ELT(1 + seq % 4, 'intro', 'math', 'art', 'exam'), '"]'),
       'on', '2024-01-01', TIMESTAMP('2020-01-01') + INTERVAL seq SECOND, TIMESTAMP('2020-01-01') + INTERVAL seq SECOND
FROM seq_{have + 1}_to_{want};
INSERT INTO `user` (`id`,`username`,`name`,`score`,`password`,`updated_at`,`created_at`)
SELECT UUID(), CONCAT('member', seq), CONCAT('Member ', seq), seq % 1000, '$2a$10$notahashnotahashnotahashnotahashnotahashnotahashnota',
       TIMESTAMP('2020-01-01') + INTERVAL seq SECOND, TIMESTAMP('2020-01-01') + INTERVAL seq SECOND
FROM seq_{have + 1}_to_{want};
ANALYZE TABLE `program`, `user`;
""")


def filled(port):
    """How many rows fill() has written to each table (a reused database keeps them)."""
    return int(sql_rows(port, DB, "SELECT count(*) FROM `user` WHERE username LIKE 'member%'")[0])


def scenarios(token, ids_file, quiz_file, program_body):
    auth = {"TOKEN": token}
    return [
        ("GET /program/:id", {"PATHS_FILE": str(ids_file), **auth}),
        ("GET /program?page=1&limit=10", {"TARGET": "/program?page=1&limit=10", **auth}),
        ("GET /program?page=5000&limit=10", {"TARGET": "/program?page=5000&limit=10", **auth}),
        (f"GET /program?q={SEARCH_WORD}&page=1&limit=10", {"TARGET": f"/program?q={SEARCH_WORD}&page=1&limit=10",
                                                          **auth}),
        ("GET /quiz?program_id=…&limit=20", {"PATHS_FILE": str(quiz_file), **auth}),
        ("GET /user?page=1&limit=10", {"TARGET": "/user?page=1&limit=10", **auth}),
        ("POST /program", {"METHOD": "POST", "TARGET": "/program", "BODY": program_body, **auth}),
    ]


def matches(name, texts):
    """Whether the route's name contains one of the comma-separated texts."""
    return bool(texts) and any(part in name for part in texts.split(","))


def settle(port):
    """Waits until no statement of the service runs (slow ones outlast the load)."""
    for _ in range(600):
        if sql_rows(port, DB, "SELECT count(*) FROM information_schema.processlist WHERE command = 'Execute'") == ["0"]:
            return
        time.sleep(0.1)


def one_setting(dsn, tmp, port, database, on, names_envs, args):
    """Every route once with the setting `on` or off; returns {route: result}."""
    if not on:
        sql(port, DB, DROP_COUNTS)
        names_envs = [(name, env) for name, env in names_envs if not matches(name, args.on_only)]
    service = Service(dsn, tmp / "service.log", extra_env={"LIST_SCALE": "1"} if on else {})
    try:
        results = {}
        for name, env in names_envs:
            results[name] = measure(service, env, args.connections, args.seconds, tmp, database=database)
            if name.startswith("POST"):
                remove_written(port, DB, database)
            settle(port)
        return results
    finally:
        service.stop()


def cell(results):
    rps = statistics.median(r["rps"] for r in results)
    p50 = statistics.median(r["p50"] for r in results)
    bad = sum(r["unexpected"] for r in results)
    text = f"{rps:,.0f}/s" if rps >= 10 else f"{rps:.1f}/s"
    if p50 >= 100:
        text += f" (p50 {p50 / 1000:.2f} s)"
    return text + (f" ({bad} unexpected)" if bad else "")


def report(table, sizes, args, partial=False):
    head = "| route | " + " | ".join(f"{n:,} off | {n:,} on" for n in sizes) + " |"
    lines = [f"Release build, private MariaDB (1 GiB buffer pool), {args.connections} connections, "
             f"{args.seconds} s per run, medians of {args.rounds} rounds, off and on alternating"
             + (" (cut short: the rounds measured so far)." if partial else "."), "",
             head, "|---|" + "---:|" * (2 * len(sizes))]
    for name in table:
        cells = []
        for n in sizes:
            cells += [cell(table[name][(n, on)]) if (n, on) in table[name] else "" for on in (False, True)]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=5)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--sizes", default="10000,100000,1000000")
    ap.add_argument("--datadir", help="keep the database here and reuse its rows in later runs")
    ap.add_argument("--routes", help="only the routes whose names contain one of these texts, comma-separated")
    ap.add_argument("--on-only", help="of those, the routes run with the setting on only (same form): a million "
                                      "rows keep MariaDB busy for minutes with the default deep page")
    args = ap.parse_args()
    enter_private_netns("quiz-api")
    sizes = [int(n) for n in args.sizes.split(",")]

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quiz-scale-"))
    dbdir = pathlib.Path(args.datadir).resolve() if args.datadir else tmp / "db"
    env = {"LOCALDB_ARGS": "--innodb-buffer-pool-size=1G"}
    port = int(run([str(ROOT / "scripts" / "localdb.sh"), "start", str(dbdir)], capture_output=True,
                   env={**os.environ, **env}).stdout.strip())
    database = ProcessStats(int((dbdir / "mysqld.pid").read_text()))
    if not args.datadir:
        sql(port, "tavolen_quiz", f"DROP DATABASE IF EXISTS {DB};")
    sql(port, "tavolen_quiz", f"CREATE DATABASE IF NOT EXISTS {DB} CHARACTER SET utf8mb4;")
    dsn = f"tavolen@tcp(127.0.0.1:{port})/{DB}?charset=utf8&parseTime=True&loc=Local"
    try:
        # The schema, one real account for the token, and the 20 quizzes of one program
        # (all kept in a reused database).
        service = Service(dsn, tmp / "service.log")
        try:
            http("POST", "/auth/register", {"username": "scale1", "name": "Scale", "password": "password-1"})
            token = json.loads(http("POST", "/auth/login", {"username": "scale1", "password": "password-1"})[1])["token"]
            held = sql_rows(port, DB, "SELECT id FROM `program` WHERE subject = 'quiz holder'")
            if not held:
                status, body = http("POST", "/program", {"course": "c", "subject": "quiz holder", "status": "on",
                                                         "publish_at": "2024-01-01"}, token)
                held = [json.loads(body)["id"]]
        finally:
            service.stop()
        holder = held[0]
        sql(port, DB, "INSERT INTO `quiz` (`id`,`program_id`,`sequence`,`quiz_type`,`question`,`created_at`,"
                      "`updated_at`) SELECT UUID(), '" + holder + "', seq, 'choice', CONCAT('Question ', seq), NOW(3), "
                      "NOW(3) FROM seq_1_to_20 WHERE NOT EXISTS (SELECT 1 FROM `quiz` WHERE program_id = '"
                      + holder + "');")
        quiz_file = tmp / "quiz-paths"
        quiz_file.write_text(f"/quiz?program_id={holder}&limit=20\n")
        program_body = json.dumps({"course": "Bench course", "subject": "Benchmark subject", "content": "x" * 200,
                                   "tag": ["web", "intro", "bench"], "status": "on", "publish_at": "2024-05-01"})
        table = {}
        have = filled(port)
        sizes = [n for n in sizes if n >= have]
        for n in sizes:
            sql(port, DB, DROP_COUNTS)  # back-filled by the next "on" start
            log(f"filling to {n:,} programs and users")
            fill(port, have, n)
            have = n
            ids_file = tmp / "program-paths"
            ids_file.write_text("".join(f"/program/{i}\n" for i in sql_rows(
                port, DB, "SELECT id FROM program ORDER BY RAND() LIMIT 2000")))
            names_envs = [(name, env) for name, env in scenarios(token, ids_file, quiz_file, program_body)
                          if not args.routes or matches(name, args.routes)]
            for rnd in range(args.rounds):
                for on in ((False, True) if rnd % 2 == 0 else (True, False)):
                    log(f"{n:,} rows, round {rnd + 1}, LIST_SCALE {'on' if on else 'off'}")
                    results = one_setting(dsn, tmp, port, database, on, names_envs, args)
                    for name, r in results.items():
                        table.setdefault(name, {}).setdefault((n, on), []).append(r)
                    # What is measured so far survives a run cut short.
                    (BUILD / "bench-scale.md").write_text(report(table, sizes, args, partial=True))
    finally:
        run([str(ROOT / "scripts" / "localdb.sh"), "stop", str(dbdir)])
    text = report(table, sizes, args)
    print(text)
    (BUILD / "bench-scale.md").write_text(text)


if __name__ == "__main__":
    main()

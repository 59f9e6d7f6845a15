#!/usr/bin/env python3
"""Benchmark suite of the quiz service.

Starts a private MariaDB and the release binary (inside a private network
namespace when run as root), seeds realistic data through the service's own
schema, and runs each scenario with wrk for a fixed time at a fixed connection
count. The limits are measured in the same run on the same machine: the
database ceiling (the same statements from a bare Connector/C client at the same
concurrency), the HTTP ceiling (nginx serving a static answer of the same size
with keep-alive) and the bcrypt ceiling (cores / time of one cost-10 hash).
Then it measures how the search grows with the data (10,000 and 100,000
programs) and how the service scales out: two instances, each in a network
namespace of its own, behind nginx as a load balancer, sharing the database.
With --cluster it also runs GET /program/:id and POST /program against one
instance whose database is the three-node Galera cluster behind HAProxy
(deploy/cluster), beside the same rows on the single server.
Prints a Markdown report and writes it to build/release/bench-report.md.

With --metrics-cost N it also measures what the request metrics cost: GET
/program/:id and the 401 path, N rounds, each round once with the admin
listener off and once with it on (ADMIN_ADDR set, /metrics fetched every
second as Prometheus would), in alternating order; medians and the spread.

Usage: bench/run.py [--seconds 10] [--connections 64] [--only NAME,...] [--no-scale] [--metrics-cost N] [--cluster]
"""
import argparse
import concurrent.futures
import json
import os
import pathlib
import random
import re
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parent.parent
BUILD = ROOT / "build" / "release"
KEY = "bench-signing-key-0123456789abcdef"
SEARCH_WORD = "zebra"  # placed in about 1 % of the program subjects
NGINX_PORT = 3031       # the static ceiling, beside the service on 3030
BRIDGE = "qbench0"      # private bridge of the scale-out test (inside the run's namespace)
BRIDGE_ADDR = "10.77.0.1"
LB_PORT = 3032
INSTANCES = (("qbench1", "10.77.0.11"), ("qbench2", "10.77.0.12"))


def log(msg):
    print(msg, file=sys.stderr, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, text=True, **kw)


def ensure_tools():
    missing = [p for p, tool in (("wrk", "wrk"), ("nginx-light", "nginx")) if not shutil.which(tool)]
    if missing:
        run(["apt-get", "install", "-y", "-qq", *missing])


def build(*targets):
    run(["cmake", "--preset", "release"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", "--preset", "release", "--target",
         *(targets or ("quiz-api", "db_ceiling", "bcrypt_ceiling"))])


def enter_private_netns(*targets):
    """As root: installs the tools, builds `targets`, and runs this script again
    inside `unshare -n` with loopback up (it does not return then)."""
    if os.geteuid() == 0 and os.environ.get("QUIZ_IN_NETNS") != "1" and shutil.which("unshare"):
        ensure_tools()
        build(*targets)
        os.execvpe("unshare", ["unshare", "-n", "bash", "-c", 'ip link set lo up && exec "$0" "$@"',
                               sys.executable, *sys.argv], dict(os.environ, QUIZ_IN_NETNS="1"))


def client(port):
    """The mariadb client for the server on `port`: a TCP port, or a socket path (as root)."""
    if isinstance(port, int):
        return ["mariadb", "--no-defaults", "--protocol=TCP", "-h127.0.0.1", f"-P{port}", "-utavolen"]
    return ["mariadb", "--no-defaults", f"--socket={port}", "-uroot"]


def sql(port, db, text):
    run([*client(port), db], input=text, stdout=subprocess.DEVNULL)


def sql_rows(port, db, query):
    out = run([*client(port), "-N", "-B", db, "-e", query], capture_output=True).stdout
    return [line for line in out.splitlines() if line]


def remove_written(port, db, database, timeout=60):
    """Deletes the programs the write scenarios added, then waits until MariaDB
    (`database`, ProcessStats) has gone quiet: its purge of the deleted rows and
    its flushing of the written pages would otherwise cost the next run."""
    sql(port, db, "DELETE FROM `program` WHERE subject IN ('Benchmark subject', 'subject');")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        before = database.cpu_seconds()
        time.sleep(0.5)
        if database.cpu_seconds() - before < 0.025:  # under 5 % of a core
            return
    log("  MariaDB still busy after the write scenario's rows were deleted")


def port_open(port, host="127.0.0.1"):
    with socket.socket() as s:
        return s.connect_ex((host, port)) == 0


class ProcessStats:
    """CPU time and peak RSS of the process `self.pid`."""

    def __init__(self, pid):
        self.pid = pid

    def cpu_seconds(self):
        fields = open(f"/proc/{self.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def context_switches(self):
        """Voluntary and involuntary switches of all its threads."""
        total = 0
        for status in pathlib.Path(f"/proc/{self.pid}/task").glob("*/status"):
            try:
                total += sum(int(line.split()[1]) for line in status.read_text().splitlines() if "ctxt_switches" in line)
            except OSError:
                pass  # the thread ended meanwhile
        return total

    def peak_rss_mib(self):
        for line in open(f"/proc/{self.pid}/status"):
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
        return 0.0


# The benchmarks are one client address that seeds hundreds of accounts and
# logs in to one of them over many connections at once: the throttles, which
# count registrations and logins in flight per address, are set out of reach,
# and so is the hashing queue's share (four per core: fewer than the 64
# connections of the login scenario, whose extra ones would only measure 503s).
THROTTLES_OFF = {"REGISTRATIONS_PER_ADDRESS": "1000000", "LOGIN_FAILURES_PER_NAME": "1000000",
                 "LOGIN_FAILURES_PER_ADDRESS": "1000000", "PASSWORD_HASH_QUEUE": "100000"}


def service_env(dsn):
    """The environment the benchmarks start the service with."""
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "DATABASE_DSN": dsn,
            "TOKEN_SIGNING_KEY": KEY, **THROTTLES_OFF}


class Service(ProcessStats):
    """The release binary; with `netns` it runs in that network namespace and answers on `host`."""

    def __init__(self, dsn, log_path, netns=None, host="127.0.0.1", binary=None, extra_env=None):
        env = {**service_env(dsn), **(extra_env or {})}
        prefix = ["ip", "netns", "exec", netns] if netns else []
        self.log = open(log_path, "wb")
        self.proc = subprocess.Popen([*prefix, str(binary or BUILD / "cmd" / "quiz-api")], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.pid = self.proc.pid
        for _ in range(600):
            if port_open(3030, host):
                return
            if self.proc.poll() is not None:
                raise SystemExit(f"service exited with {self.proc.returncode}; see {log_path}")
            time.sleep(0.05)
        raise SystemExit("service did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.log.close()


def http(method, path, body=None, token=None, base="http://127.0.0.1:3030"):
    req = urllib.request.Request(f"{base}{path}", method=method,
                                 data=None if body is None else json.dumps(body).encode())
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req) as res:
            return res.status, res.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


WORDS = ("algebra", "biology", "chemistry", "drawing", "economics", "french", "geometry", "history",
         "informatics", "japanese", "korean", "literature", "music", "nutrition", "optics", "physics",
         "quantum", "robotics", "statistics", "theatre", "urbanism", "violin", "writing", "yoga")
COURSES = ("초급 과정", "중급 과정", "고급 과정", "Beginner", "Intermediate", "Advanced", "Bootcamp", "Seminar")
TAGS = ("web", "intro", "math", "science", "language", "art", "exam", "kids", "adult", "online")


def seed_programs(port, db, count, start=0):
    rng = random.Random(42 + start)
    rows = []
    for i in range(start, start + count):
        words = rng.sample(WORDS, 3)
        subject = " ".join(words).title() + (f" {SEARCH_WORD}" if i % 100 == 7 else "") + f" #{i}"
        course = rng.choice(COURSES)
        tags = json.dumps(rng.sample(TAGS, rng.randint(1, 3)))
        created = f"2024-{1 + i % 12:02d}-{1 + i % 28:02d} {i % 24:02d}:{i % 60:02d}:{(i * 7) % 60:02d}.{i % 1000:03d}"
        content = f"{subject}: a course about {', '.join(words)}."
        rows.append(f"(UUID(),'{course}','{subject}','{content}','{tags}','{tags}','on','2024-01-01',"
                    f"'{created}','{created}')")
    for chunk in range(0, len(rows), 1000):
        sql(port, db, "INSERT INTO `program` (`id`,`course`,`subject`,`content`,`tag`,`tags`,`status`,"
                      "`publish_at`,`updated_at`,`created_at`) VALUES " + ",".join(rows[chunk:chunk + 1000]) + ";")


def seed_quizzes(port, db, program_ids):
    rows = []
    for p in program_ids:
        for s in range(1, 21):
            rows.append(f"(UUID(),'{p}',{s},'choice','Question {s}?','[\"A\",\"B\",\"C\",\"D\"]','[1]',"
                        f"'hint {s}','comment {s}',NOW(3),NOW(3))")
    sql(port, db, "INSERT INTO `quiz` (`id`,`program_id`,`sequence`,`quiz_type`,`question`,`choice`,`answer`,"
                  "`hint`,`comment`,`updated_at`,`created_at`) VALUES " + ",".join(rows) + ";")


def analyze(port, db):
    # Fresh statistics after bulk loading, so that MariaDB picks the created_at index.
    sql(port, db, "ANALYZE TABLE `program`, `quiz`, `user`, `token`;")


def seed_users(count):
    def one(i):
        status, _ = http("POST", "/auth/register", {"username": f"bench{i}", "name": f"Bench User {i}",
                                                    "password": f"password-{i}"})
        return status
    with concurrent.futures.ThreadPoolExecutor(32) as pool:
        statuses = list(pool.map(one, range(count)))
    bad = [s for s in statuses if s != 200]
    if bad:
        raise SystemExit(f"user seeding failed: {bad[:5]}")


def cheap_reads(token, ids_file, quiz_file):
    """The four cheap scenarios (name, wrk environment) that profile.py and counts.py measure."""
    return [
        ("GET /program/:id", {"PATHS_FILE": str(ids_file), "TOKEN": token}),
        ("GET /quiz", {"PATHS_FILE": str(quiz_file), "TOKEN": token}),
        ("GET /user", {"TARGET": "/user", "TOKEN": token}),
        ("GET /user without token (401)", {"TARGET": "/user", "EXPECT": "401"}),
    ]


def chosen(scenarios, only):
    """The scenarios (tuples led by their name) whose name contains one of the
    comma-separated parts of `only`; all of them when it is empty."""
    parts = [o for o in only.split(",") if o]
    return [s for s in scenarios if not parts or any(o in s[0] for o in parts)]


def seed_catalogue(port, db, tmp):
    """Seeds the benchmarks' data through the service on 3030: 10,000 programs,
    quizzes for 50 of them, 200 users. Writes wrk's path files. Returns the
    program ids, a token of bench1, and the program and quiz path files."""
    seed_programs(port, db, 10000)
    ids = sql_rows(port, db, "SELECT id FROM program")
    seed_quizzes(port, db, ids[:50])
    seed_users(200)
    analyze(port, db)
    token = json.loads(http("POST", "/auth/login", {"username": "bench1", "password": "password-1"})[1])["token"]
    ids_file = tmp / "program-paths"
    ids_file.write_text("".join(f"/program/{i}\n" for i in ids))
    quiz_file = tmp / "quiz-paths"
    quiz_file.write_text("".join(f"/quiz?program_id={p}&limit=20\n" for p in ids[:50]))
    return ids, token, ids_file, quiz_file


def wrk(env, connections, seconds, tmp, url="http://127.0.0.1:3030", netns=None):
    threads = min(connections, max(2, min(8, os.cpu_count() // 2)))
    full_env = dict(os.environ, **env)
    prefix = ["ip", "netns", "exec", netns] if netns else []
    out = run([*prefix, "wrk", f"-t{threads}", f"-c{connections}", f"-d{seconds}s", "--timeout", "10s", "--latency", "-s",
               str(ROOT / "bench" / "lua" / "scenario.lua"), url],
              env=full_env, capture_output=True).stdout
    m = re.search(r"RESULT rps=([\d.]+) p50_us=(\d+) p99_us=(\d+) unexpected=(\d+) errors=(\d+) requests=(\d+)", out)
    if not m:
        raise SystemExit("wrk gave no result:\n" + out)
    if int(m[5]):
        log("  " + next((l.strip() for l in out.splitlines() if "Socket errors" in l), f"{m[5]} socket errors"))
    return {"rps": float(m[1]), "p50": int(m[2]) / 1000, "p99": int(m[3]) / 1000,
            "unexpected": int(m[4]) + int(m[5]), "requests": int(m[6])}


def start_nginx(tmp, name, access_log, servers):
    """nginx in the foreground on tmp/<name>.conf: its files in tmp, keep-alive without limit, `servers` in http."""
    conf = tmp / f"{name}.conf"
    conf.write_text(f"""
worker_processes auto;
pid {tmp}/{name}.pid;
error_log {tmp}/{name}-error.log;
events {{ worker_connections 4096; }}
http {{
  access_log {access_log};
  keepalive_requests 1000000;
  client_body_temp_path {tmp}; proxy_temp_path {tmp}; fastcgi_temp_path {tmp}; uwsgi_temp_path {tmp}; scgi_temp_path {tmp};
{servers}}}
""")
    return subprocess.Popen(["nginx", "-c", str(conf), "-g", "daemon off;"])


def nginx_ceiling(body, connections, seconds, tmp):
    proc = start_nginx(tmp, "nginx", f"{tmp}/nginx-access.log", f"""  server {{
    listen 127.0.0.1:{NGINX_PORT};
    location / {{ default_type "application/json; charset=utf-8"; return 401 '{body}'; }}
  }}
""")
    try:
        wait_port(NGINX_PORT, "127.0.0.1", proc, "nginx")
        return wrk({"TARGET": "/user", "EXPECT": "401"}, connections, seconds, tmp,
                   f"http://127.0.0.1:{NGINX_PORT}")
    finally:
        proc.terminate()
        proc.wait()


def wait_port(port, host, proc, name):
    for _ in range(200):
        if port_open(port, host):
            return
        if proc.poll() is not None:
            raise SystemExit(f"{name} exited with {proc.returncode}")
        time.sleep(0.05)
    raise SystemExit(f"{name} did not start")


def db_ceiling(port, db, mode, connections, seconds):
    out = run([str(BUILD / "bench" / "db_ceiling"), "--port", str(port), "--db", db, "--threads",
               str(connections), "--seconds", str(seconds), "--mode", mode, "--word", SEARCH_WORD],
              capture_output=True).stdout
    return float(re.search(r"ops_per_sec ([\d.]+)", out)[1])


def bcrypt_ceiling():
    out = run([str(BUILD / "bench" / "bcrypt_ceiling")], capture_output=True).stdout
    return {k: float(v) for k, v in re.findall(r"(\w+) ([\d.]+)", out)}


def machine_cpu():
    """The machine's CPU time so far by kind (/proc/stat): user nice system idle iowait irq softirq steal."""
    return [int(x) for x in open("/proc/stat").readline().split()[1:9]]


def measure(service, env, conns, seconds, tmp, url="http://127.0.0.1:3030", others=(), netns=None, database=None):
    """One wrk run, with the CPU seconds and context switches of the service (and
    `others`) meanwhile, the CPU seconds of `database` (ProcessStats) apart, and
    the share of the machine's CPU time that was idle or taken by the hypervisor
    for other guests (steal), and the CPU time the whole machine worked."""
    procs = [service, *others]
    wrk(env, conns, 2, tmp, url, netns)  # warm-up: connections opened, statements prepared, caches filled
    cpu0 = [p.cpu_seconds() for p in procs]
    cs0 = [p.context_switches() for p in procs]
    db0 = database.cpu_seconds() if database else 0
    machine0 = machine_cpu()
    r = wrk(env, conns, seconds, tmp, url, netns)
    r["cpu"] = sum(p.cpu_seconds() - c for p, c in zip(procs, cpu0))
    r["switches"] = sum(p.context_switches() - c for p, c in zip(procs, cs0))
    r["db_cpu"] = database.cpu_seconds() - db0 if database else 0
    spent = [b - a for a, b in zip(machine0, machine_cpu())]
    r["idle"] = 100 * (spent[3] + spent[4]) / max(1, sum(spent))
    r["steal"] = 100 * spent[7] / max(1, sum(spent))
    # CPU-seconds the whole machine's vCPUs were busy, every process and interrupt
    # included, and the hypervisor's share too: the processes' own CPU times count
    # the time taken from them while they ran.
    r["machine_cpu"] = (sum(spent) - spent[3] - spent[4]) / os.sysconf("SC_CLK_TCK")
    r["rss"] = max(p.peak_rss_mib() for p in procs)
    return r


def per_cpu(r):
    return r["requests"] / r["cpu"] if r["cpu"] > 0 else 0


def bridge_up():
    run(["ip", "link", "add", BRIDGE, "type", "bridge"])
    run(["ip", "addr", "add", f"{BRIDGE_ADDR}/24", "dev", BRIDGE])
    run(["ip", "link", "set", BRIDGE, "up"])


def namespace_up(name, addr, index):
    """A network namespace joined to the bridge by a veth pair, with `addr` on its end."""
    namespace_down(name)  # left over from an interrupted run
    run(["ip", "netns", "add", name])
    host_end, ns_end = f"qbh{index}", f"qbn{index}"
    run(["ip", "link", "add", host_end, "type", "veth", "peer", "name", ns_end])
    run(["ip", "link", "set", ns_end, "netns", name])
    run(["ip", "link", "set", host_end, "master", BRIDGE, "up"])
    for cmd in (["ip", "link", "set", "lo", "up"], ["ip", "addr", "add", f"{addr}/24", "dev", ns_end],
                ["ip", "link", "set", ns_end, "up"]):
        run(["ip", "netns", "exec", name, *cmd])


def namespace_down(name):
    subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)


def load_balancer(tmp, upstreams):
    servers = "".join(f"    server {a}:3030;\n" for a in upstreams)
    proc = start_nginx(tmp, "lb", "off", f"""  upstream quiz {{
{servers}    keepalive 256;
  }}
  server {{
    listen {BRIDGE_ADDR}:{LB_PORT};
    location / {{ proxy_pass http://quiz; proxy_http_version 1.1; proxy_set_header Connection ""; }}
  }}
""")
    wait_port(LB_PORT, BRIDGE_ADDR, proc, "nginx load balancer")
    return proc


def scale_out(port, db, dbdir, tmp, seconds, connections, ids_file):
    """One instance, then two, behind nginx; each instance in a namespace of its own."""
    sock = dbdir / "mysqld.sock"
    run(["mariadb", "--no-defaults", f"--socket={sock}", "-uroot"],
        input=f"CREATE USER IF NOT EXISTS 'tavolen'@'10.77.0.%';"
              f"GRANT ALL PRIVILEGES ON {db}.* TO 'tavolen'@'10.77.0.%';", stdout=subprocess.DEVNULL)
    dsn = f"tavolen@tcp({BRIDGE_ADDR}:{port})/{db}?charset=utf8&parseTime=True&loc=Local"
    services, rows, notes = [], [], []
    try:
        for index, (name, addr) in enumerate(INSTANCES, 1):
            namespace_up(name, addr, index)
            services.append(Service(dsn, tmp / f"{name}.log", name, addr))
        a, b = (f"http://{addr}:3030" for _, addr in INSTANCES)
        status, body = http("POST", "/auth/login", {"username": "bench3", "password": "password-3"}, base=a)
        token = json.loads(body)["token"]
        on_b, _ = http("GET", "/user", token=token, base=b)
        notes.append(f"token issued by instance 1 ({INSTANCES[0][1]}) and used on instance 2 "
                     f"({INSTANCES[1][1]}): GET /user answered {on_b}")
        if on_b != 200:
            raise SystemExit("a token from one instance was refused by the other")
        scenarios = [("GET /program/:id", {"PATHS_FILE": str(ids_file), "TOKEN": token}),
                     ("GET /user without token (401)", {"TARGET": "/user", "EXPECT": "401"})]
        for count in (1, 2):
            lb = load_balancer(tmp, [addr for _, addr in INSTANCES[:count]])
            try:
                for label, env in scenarios:
                    log(f"scale-out: {label} over {count} instance(s)")
                    r = measure(services[0], env, connections, seconds, tmp, f"http://{BRIDGE_ADDR}:{LB_PORT}",
                                services[1:count])
                    rows.append((label, count, r))
            finally:
                lb.terminate()
                lb.wait()
    finally:
        for svc in services:
            svc.stop()
        for name, _ in INSTANCES:
            namespace_down(name)
    return rows, notes


ADMIN_ADDR = "127.0.0.1:9464"


class Scraper:
    """Fetches /metrics of the admin listener once a second, as a Prometheus server would."""

    def __init__(self):
        self.stop_event = threading.Event()
        self.scrapes = 0
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stop_event.wait(1.0):
            with urllib.request.urlopen(f"http://{ADMIN_ADDR}/metrics") as res:
                res.read()
            self.scrapes += 1

    def stop(self):
        self.stop_event.set()
        self.thread.join()


def metrics_cost(dsn, tmp, scenarios, connections, seconds, rounds):
    """Each scenario with the admin listener off and on, alternating the order per round."""
    runs = {(label, mode): [] for label, _ in scenarios for mode in ("off", "on")}
    scrapes = 0
    for index in range(rounds):
        for mode in (("off", "on") if index % 2 == 0 else ("on", "off")):
            log(f"metrics cost: round {index + 1} of {rounds}, admin listener {mode}")
            extra = {"ADMIN_ADDR": ADMIN_ADDR} if mode == "on" else {}
            service = Service(dsn, tmp / f"metrics-{mode}.log", extra_env=extra)
            scraper = Scraper() if mode == "on" else None
            try:
                for label, env in scenarios:
                    r = measure(service, env, connections, seconds, tmp)
                    if r["unexpected"]:
                        log(f"  {label}: {r['unexpected']} unexpected answers")
                    runs[(label, mode)].append((r["rps"], per_cpu(r)))
            finally:
                if scraper:
                    scraper.stop()
                    scrapes += scraper.scrapes
                service.stop()
    return runs, scrapes


def metrics_report(runs, scrapes, rounds, seconds):
    def spread(values):
        return (max(values) - min(values)) / statistics.median(values)

    lines = ["", f"Request metrics cost: {rounds} rounds of {seconds} s per scenario, admin listener off and on "
             f"alternating ({scrapes} scrapes of /metrics while on); spread = (max - min) / median; "
             f"paired = median of the rounds' on/off ratios:", "",
             "| scenario | figure | off median | on median | on vs off | paired | off runs (spread) | on runs (spread) |",
             "|---|---|---|---|---|---|---|---|"]
    for label in dict.fromkeys(label for label, _ in runs):
        for column, figure in ((0, "req/s"), (1, "req per CPU-s")):
            off = [run[column] for run in runs[(label, "off")]]
            on = [run[column] for run in runs[(label, "on")]]
            m_off, m_on = statistics.median(off), statistics.median(on)
            paired = statistics.median(b / a for a, b in zip(off, on))
            lines.append(f"| {label} | {figure} | {m_off:.0f} | {m_on:.0f} | {100 * (m_on / m_off - 1):+.1f} % | "
                         f"{100 * (paired - 1):+.1f} % | "
                         f"{', '.join(f'{v:.0f}' for v in off)} ({100 * spread(off):.0f} %) | "
                         f"{', '.join(f'{v:.0f}' for v in on)} ({100 * spread(on):.0f} %) |")
    return "\n".join(lines) + "\n"


def on_cluster(tmp, seconds, connections, program_body):
    """GET /program/:id and POST /program on one instance whose database is the
    Galera cluster behind HAProxy (deploy/cluster), wrk running in the run's hub."""
    run_dir = BUILD / "bench-cluster"  # the database nodes run as mysql: not in the private temporary folder
    shutil.rmtree(run_dir, ignore_errors=True)
    name = "qbenchcl"
    hub = f"{name}-hub"
    start = [str(ROOT / "deploy" / "cluster" / "start.sh"), str(run_dir), "--binary",
             str(BUILD / "cmd" / "quiz-api"), "--instances", "1", "--relaxed-durability"]
    run(start, env=dict(os.environ, CLUSTER_NAME=name, TOKEN_SIGNING_KEY=KEY), stdout=subprocess.DEVNULL)
    rows = []
    try:
        writer = run_dir / "node1" / "mysqld.sock"  # the first node takes the writes until one fails
        db = "tavolen_quiz"
        log("cluster: seeding 10,000 programs")
        seed_programs(writer, db, 10000)
        analyze(writer, db)
        ids = sql_rows(writer, db, "SELECT id FROM program")
        ids_file = tmp / "cluster-program-paths"
        ids_file.write_text("".join(f"/program/{i}\n" for i in ids))
        url = "http://10.78.0.11:3030"
        out = run(["ip", "netns", "exec", hub, "curl", "-s", "-XPOST", f"{url}/auth/register", "-d",
                   json.dumps({"username": "bench-cluster", "password": "password-c", "name": "Bench"})],
                  capture_output=True).stdout
        token = json.loads(out)["token"]
        instance = ProcessStats(int((run_dir / "instance1.pid").read_text()))
        for label, env in (("GET /program/:id", {"PATHS_FILE": str(ids_file), "TOKEN": token}),
                           ("POST /program", {"METHOD": "POST", "TARGET": "/program", "BODY": program_body,
                                              "TOKEN": token})):
            log(f"cluster: {label}")
            rows.append((label, measure(instance, env, connections, seconds, tmp, url, netns=hub)))
    finally:
        run([str(ROOT / "deploy" / "cluster" / "stop.sh"), str(run_dir)], stdout=subprocess.DEVNULL)
    return rows


def report(rows, scale_rows, growth_rows, scale_notes, bc, seconds, cluster_rows=()):
    lines = [f"Machine: {os.cpu_count()} cores; {time.strftime('%Y-%m-%d')}; {seconds} s per scenario; "
             f"bcrypt cost 10 = {bc['hash_ms']:.1f} ms per hash on one core; all cores hashing at once: "
             f"{bc['parallel_per_sec']:.0f} hashes/s", "",
             "| scenario | conns | req/s | p50 ms | p99 ms | unexpected | service CPU s | peak RSS MiB | "
             "req per CPU-s | limit req/s | limit | ratio |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for name, conns, r in rows:
        lines.append(f"| {name} | {conns} | {r['rps']:.0f} | {r['p50']:.2f} | {r['p99']:.2f} | {r['unexpected']} | "
                     f"{r['cpu']:.1f} | {r['rss']:.1f} | {per_cpu(r):.0f} | {r['limit']:.0f} | "
                     f"{r['limit_kind']} | {r['rps'] / r['limit']:.2f} |")
    if growth_rows:
        lines += ["", f"Search (GET /program?q={SEARCH_WORD}&page=2&limit=10) as the data grows:", "",
                  "| programs | req/s | p50 ms | p99 ms | unexpected | req per CPU-s | bare client req/s | ratio |",
                  "|---|---|---|---|---|---|---|---|"]
        for count, r in growth_rows:
            lines.append(f"| {count} | {r['rps']:.0f} | {r['p50']:.2f} | {r['p99']:.2f} | {r['unexpected']} | "
                         f"{per_cpu(r):.0f} | {r['limit']:.0f} | {r['rps'] / r['limit']:.2f} |")
    if scale_rows:
        lines += ["", "Scale-out behind nginx (each instance in a network namespace of its own, one database):", "",
                  "| scenario | instances | req/s | p50 ms | p99 ms | unexpected | instances' CPU s | req per CPU-s |",
                  "|---|---|---|---|---|---|---|---|"]
        for name, count, r in scale_rows:
            lines.append(f"| {name} | {count} | {r['rps']:.0f} | {r['p50']:.2f} | {r['p99']:.2f} | "
                         f"{r['unexpected']} | {r['cpu']:.1f} | {per_cpu(r):.0f} |")
        lines += [""] + [f"- {n}" for n in scale_notes]
    if cluster_rows:
        single = {name: r for name, _, r in rows}
        lines += ["", "One instance on a single MariaDB against one instance on the three-node Galera cluster "
                  "behind HAProxy (same run):", "",
                  "| scenario | database | req/s | p50 ms | p99 ms | unexpected | service CPU s | req per CPU-s |",
                  "|---|---|---|---|---|---|---|---|"]
        for name, r in cluster_rows:
            for where, row in (("single server", single.get(name)), ("Galera via HAProxy", r)):
                if row:
                    lines.append(f"| {name} | {where} | {row['rps']:.0f} | {row['p50']:.2f} | {row['p99']:.2f} | "
                                 f"{row['unexpected']} | {row['cpu']:.1f} | {per_cpu(row):.0f} |")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=int, default=10)
    ap.add_argument("--connections", type=int, default=64)
    ap.add_argument("--only", default="", help="comma-separated parts of scenario names")
    ap.add_argument("--no-scale", action="store_true", help="skip the data-growth and scale-out parts")
    ap.add_argument("--metrics-cost", type=int, default=0, metavar="ROUNDS",
                    help="rounds of GET /program/:id and the 401 path with the admin listener off and on")
    ap.add_argument("--cluster", action="store_true",
                    help="also run GET /program/:id and POST /program on the Galera cluster (root)")
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # 1,000 connections on both ends

    enter_private_netns()
    if os.environ.get("QUIZ_IN_NETNS") != "1":
        ensure_tools()
        build()
    # The scale-out part needs root and a namespace of the run's own.
    scale = not args.no_scale and os.geteuid() == 0 and os.environ.get("QUIZ_IN_NETNS") == "1"

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="quiz-bench-"))
    dbdir = BUILD / "bench-db"
    db_env = dict(os.environ)
    if scale:
        bridge_up()
        db_env["LOCALDB_BIND"] = f"127.0.0.1,{BRIDGE_ADDR}"
    run([str(ROOT / "scripts" / "localdb.sh"), "stop", str(dbdir)])  # a leftover server would keep its addresses
    port = int(run([str(ROOT / "scripts" / "localdb.sh"), "start", str(dbdir)], capture_output=True,
                   env=db_env).stdout.strip())
    db = "quiz_bench"
    sql(port, "tavolen_quiz", f"DROP DATABASE IF EXISTS {db}; CREATE DATABASE {db} CHARACTER SET utf8mb4;")
    dsn = f"tavolen@tcp(127.0.0.1:{port})/{db}?charset=utf8&parseTime=True&loc=Local"

    rows, growth_rows, scale_rows, scale_notes = [], [], [], []
    service = Service(dsn, tmp / "service.log")
    try:
        log("seeding 10,000 programs, 1,000 quizzes, 200 users")
        program_ids, token, ids_file, quiz_file = seed_catalogue(port, db, tmp)
        login_body = json.dumps({"username": "bench7", "password": "password-7"})
        program_body = json.dumps({"course": "Bench course", "subject": "Benchmark subject", "content": "x" * 200,
                                   "tag": ["web", "intro", "bench"], "status": "on", "publish_at": "2024-05-01"})

        c, s = args.connections, args.seconds
        bc = bcrypt_ceiling()
        unauthorized = '{"error":"unauthorized"}'
        search_env = {"TARGET": f"/program?q={SEARCH_WORD}&page=2&limit=10", "TOKEN": token}
        scenarios = [
            ("GET /program/:id", {"PATHS_FILE": str(ids_file), "TOKEN": token}, c, ("db", "pk")),
            ("GET /program?page=1&limit=10", {"TARGET": "/program?page=1&limit=10", "TOKEN": token}, c, ("db", "list")),
            (f"GET /program?q={SEARCH_WORD}&page=2&limit=10", search_env, c, ("db", "search")),
            ("GET /quiz?program_id=…&limit=20", {"PATHS_FILE": str(quiz_file), "TOKEN": token}, c, ("db", "quiz")),
            ("GET /user", {"TARGET": "/user", "TOKEN": token}, c, ("db", "users")),
            ("POST /program", {"METHOD": "POST", "TARGET": "/program", "BODY": program_body, "TOKEN": token}, c,
             ("db", "insert")),
            ("POST /auth/login", {"METHOD": "POST", "TARGET": "/auth/login", "BODY": login_body}, c, ("bcrypt", None)),
            ("GET /user without token (401)", {"TARGET": "/user", "EXPECT": "401"}, c, ("nginx", None)),
            ("GET /user without token, 1,000 connections", {"TARGET": "/user", "EXPECT": "401"}, 1000, ("nginx", None)),
        ]
        limits = {}
        for name, env, conns, (kind, mode) in chosen(scenarios, args.only):
            log(f"scenario {name} at {conns} connections")
            if kind == "bcrypt":
                bc = bcrypt_ceiling()  # measured right before, under the same conditions
            r = measure(service, env, conns, s, tmp)
            key = (kind, mode, conns)
            if key not in limits:
                if kind == "db":
                    limits[key] = db_ceiling(port, db, mode, conns, s)
                elif kind == "bcrypt":
                    limits[key] = bc["ceiling_per_sec"]
                else:
                    limits[key] = nginx_ceiling(unauthorized, conns, s, tmp)["rps"]
            r["limit"] = limits[key]
            r["limit_kind"] = {"db": f"bare Connector/C ({mode})", "bcrypt": "bcrypt cores/hash",
                               "nginx": "nginx static"}[kind]
            rows.append((name, conns, r))
            if mode == "search":
                growth_rows.append((10000, r))

        if scale:
            # The search over ten times the data; the rows the POST scenario added go first.
            remove_written(port, db, ProcessStats(int((dbdir / "mysqld.pid").read_text())))
            log("seeding 90,000 more programs")
            seed_programs(port, db, 90000, start=10000)
            analyze(port, db)
            log(f"scenario search over 100,000 programs")
            r = measure(service, search_env, c, s, tmp)
            r["limit"] = db_ceiling(port, db, "search", c, s)
            growth_rows.append((100000, r))
    finally:
        service.stop()
    metrics_text = ""
    cluster_rows = []
    try:
        if args.metrics_cost:
            cost_scenarios = [("GET /program/:id", {"PATHS_FILE": str(ids_file), "TOKEN": token}),
                              ("GET /user without token (401)", {"TARGET": "/user", "EXPECT": "401"})]
            runs, scrapes = metrics_cost(dsn, tmp, cost_scenarios, c, s, args.metrics_cost)
            metrics_text = metrics_report(runs, scrapes, args.metrics_cost, s)
        if scale:
            scale_rows, scale_notes = scale_out(port, db, dbdir, tmp, s, c, ids_file)
        if args.cluster and os.geteuid() == 0:
            cluster_rows = on_cluster(tmp, s, c, program_body)
    finally:
        run([str(ROOT / "scripts" / "localdb.sh"), "stop", str(dbdir)])
        if scale:
            subprocess.run(["ip", "link", "del", BRIDGE], stderr=subprocess.DEVNULL)

    text = report(rows, scale_rows, growth_rows, scale_notes, bc, s, cluster_rows) + metrics_text
    print(text)
    (BUILD / "bench-report.md").write_text(text)
    shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()

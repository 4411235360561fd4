"""The clients of the attack benchmark (bench/AttackBench.cpp starts the
server, its runners and the user, then this script).

  attack_peer.py PORT CAFILE USER PASSWORD SERVER_PID LOG_DIR RUNNER SECONDS

LOG_DIR is the server's log folder (Server.log, and the access logs in
Web/). A quiet phase, then one phase under each attack, SECONDS each. In
every phase, from 127.0.0.1 as this process's account (root):
  - admin:     a logged-on administrator's GetDaemonsWithStatus on its
               kept-alive TLS connection (logged on before the phase), every
               50 ms;
  - newcomer:  an administrator's call on a new TLS connection (connect,
               handshake, call with the session cookie), every 200 ms;
  - report:    a runner's report (UpdateStatus) on a new TLS connection, as a
               restarted runner makes it, every 200 ms;
  - logon:     an administrator's password logon on a new TLS connection,
               every second;
and once per phase the runner service RUNNER is restarted through scmd (its
reports then show in the access log). The attacks:
  - crowd:        from 127.0.0.2, 1,000 TCP connections that send nothing
                  (each one the server closes is opened again), and from
                  127.0.0.1 as another local account (nobody) 30 threads
                  logging on with a wrong password;
  - big reports:  4 threads from 127.0.0.2 sending, each on a new
                  connection, an UpdateStatus whose status holds 240,000
                  processes (some 15 MB) or a RegisterDaemon of 75,000
                  programs, without a logon;
  - slow requests: 260 connections from 127.0.0.2 that each get one answer
                  and then send their next request's header a byte a second
                  (each one the server closes is opened again);
  - log flood:    8 threads from 127.0.0.1 as another local account
                  (nobody) logging on with a user name of 16 KB (a logon's
                  call may take 32 KB; the server's log is measured);
  - other account: 4 threads of wrong passwords from 127.0.0.1 as another
                  local account (nobody);
  - idle served:  4,095 connections from 127.0.0.1 that each get one answer
                  and stay idle, as many as the binding takes (those the
                  server closes are opened again);
  - forged reports: reports in a running runner service's name on new
                  connections from 127.0.0.1, without pause (the server's
                  processor time is measured);
  - forged flood: the same from another local account (nobody), 16 threads
                  in 4 processes, each report on a new connection;
  - many callers: wrong passwords of 250 clients at once, relayed by a
                  proxy the server trusts (127.0.0.3, the setting
                  TrustedProxy, on root's connections: TrustedProxyAccount)
                  on 48 connections, each request naming its client in
                  X-Forwarded-For.
  - gone callers: 8 threads as another local account (nobody) each sending
                  password logons on new connections from loopback addresses
                  never used before, each connection closed right after its
                  request;
  - ordinary password: 80 clients behind the trusted proxy, each on its own
                  connection, logging on without pause with the right
                  password of an account that is no administrator's
                  (KV_ORDINARY_USER, KV_ORDINARY_PASSWORD);
  - many wrong:   128 clients behind the trusted proxy, each on its own
                  connection (more than the 64 that may wait for a password
                  check), with wrong passwords;
  - posing proxy: another local account (nobody) relaying wrong passwords
                  from the trusted proxy's address, 16 threads, each request
                  for a client never named before (the checks it got a
                  minute are measured);
  - slow from 130: requests that trickle in a byte a second after an answer
                  on 4 connections of each of 130 loopback addresses
                  (127.0.4.1 on), more than the binding has threads.
KV_ATTACKS (phase names separated by commas, "many callers,log flood")
runs only those attacks after the quiet phase.
Then the 16 MB call (380,000 parameters) is sent three times without a
logon, quiet and under the crowd: its time from the first byte sent and
from the last one to the answer, and the server's RSS before, at its highest
while the call is handled (sampled every 2 ms) and 2 s after.
After the quiet phase, what a report over its caps costs the server: 4
threads from 127.0.0.2 each sending 5 UpdateStatus calls of 3.8 MB whose
status holds 380,000 elements (each on a new connection, without a logon),
the same with the string written otherwise (after a comment, after a
processing instruction, with an attribute, in CDATA sections of 1,000
bytes, 950,000 elements to make a call of the same size), beside 4
threads each sending 200 small ones (the probe's report,
on one kept-alive connection each): each batch's answers, the server's
processor seconds per MB of call and per call, less what it used idle for
as long, and its RSS at the start and at the highest (sampled every 10 ms).
Prints one table, a line of notes per phase, and for every attack whether
the administrator's calls and logons kept within twice their quiet p99
without an error.
"""
import http.client
import os
import resource
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

ATTACKER = len(sys.argv) > 1 and sys.argv[1] == "--attack"
if ATTACKER:
    # One attack in a process of its own (see run_attack()), so its threads
    # never hold up the probes': attack_peer.py --attack NAME PORT USER RUNNER
    PORT, USER, RUNNER = int(sys.argv[3]), sys.argv[4], sys.argv[5]
    CAFILE = PASSWORD = LOGDIR = ""
    SERVER_PID, SECONDS = 0, 0.0
else:
    PORT, CAFILE, USER, PASSWORD = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    SERVER_PID, LOGDIR, RUNNER, SECONDS = int(sys.argv[5]), sys.argv[6], sys.argv[7], float(sys.argv[8])
PATH = "/xmlrpc/kestrevane/"
WEBDIR = os.path.join(LOGDIR, "Web")

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def context():
    if ATTACKER:
        # An attacker (another account may not even read the server's
        # certificate) does not check it.
        return ssl._create_unverified_context()
    c = ssl.create_default_context(cafile=CAFILE)
    c.check_hostname = False
    return c


CONTEXT = context()


def body(method, params=""):
    return ("<?xml version=\"1.0\"?><methodCall><methodName>%s</methodName><params>%s</params></methodCall>"
            % (method, params)).encode()


def sparam(text):
    return "<param><value><string>%s</string></value></param>" % text


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def logon_body(user, password):
    return body("Logon", "<param><value><int>2</int></value></param>" + sparam(user) + sparam(password))


LOGON = logon_body(USER, PASSWORD)
WRONG = logon_body(USER, "wrong-password")
LIST = body("GetDaemonsWithStatus", sparam("localhost") + "<param><value><array><data></data></array></value></param>")
REPORT = body("UpdateStatus", sparam("attack-probe") +
              sparam("&lt;DaemonStatus State=\"4\"&gt;&lt;Main Name=\"attack-probe\"/&gt;&lt;/DaemonStatus&gt;"))


def connection(source="127.0.0.1", timeout=30):
    return http.client.HTTPSConnection("127.0.0.1", PORT, context=CONTEXT, timeout=timeout,
                                       source_address=(source, 0))


def exchange(conn, data, cookie=None, headers=None):
    all_headers = {"Content-Type": "text/xml"}
    if cookie:
        all_headers["Cookie"] = "SP_AUTH=" + cookie
    all_headers.update(headers or {})
    conn.request("POST", PATH, body=data, headers=all_headers)
    response = conn.getresponse()
    payload = response.read()
    return response, payload


def logon():
    conn = connection()
    response, payload = exchange(conn, LOGON)
    cookie = None
    for name, value in response.getheaders():
        if name.lower() == "set-cookie" and value.startswith("SP_AUTH="):
            cookie = value[8:value.index(";")]
    assert response.status == 200 and cookie and b"<fault>" not in payload, (response.status, payload[:300])
    return conn, cookie


def rss_kb():
    with open("/proc/%d/status" % SERVER_PID) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds():
    with open("/proc/%d/stat" % SERVER_PID) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def server_log_bytes():
    total = 0
    for name in os.listdir(LOGDIR):
        if name.startswith("Server.log"):
            total += os.path.getsize(os.path.join(LOGDIR, name))
    return total


def report_lines():
    """The access log's report lines (no user, short answers): total, not 200."""
    total = failed = 0
    for name in os.listdir(WEBDIR):
        if ".log" not in name:
            continue
        with open(os.path.join(WEBDIR, name), errors="replace") as f:
            for line in f:
                fields = line.rstrip("\r\n").split("\t")
                if len(fields) < 8 or not fields[4].startswith("POST " + PATH) or fields[2] != "-":
                    continue
                if fields[5] == "200" and fields[6].isdigit() and int(fields[6]) > 200:
                    continue
                total += 1
                failed += fields[5] != "200"
    return total, failed


class Probe(threading.Thread):
    def __init__(self, name, every, once):
        super().__init__(daemon=True)
        self.name, self.every, self.once = name, every, once
        self.times, self.errors, self.stop = [], [], False

    def run(self):
        while not self.stop:
            start = time.monotonic()
            try:
                self.once()
                self.times.append((time.monotonic() - start) * 1000)
            except Exception as error:  # every failure is counted and shown
                self.errors.append(repr(error)[:200])
            time.sleep(max(0.0, self.every - (time.monotonic() - start)))


def admin_probe():
    # Logged on before the phase begins: its calls, not its logon, are timed.
    state = {}
    state["conn"], state["cookie"] = logon()

    def once():
        response, payload = exchange(state["conn"], LIST, state["cookie"])
        assert response.status == 200 and b"<fault>" not in payload, (response.status, payload[:200])
    return once


def newcomer_probe(cookie):
    def once():
        conn = connection()
        response, payload = exchange(conn, LIST, cookie)
        conn.close()
        assert response.status == 200 and b"<fault>" not in payload, (response.status, payload[:200])
    return once


def logon_probe():
    conn, _ = logon()
    conn.close()


def report_probe():
    conn = connection()
    response, payload = exchange(conn, REPORT)
    conn.close()
    assert response.status == 200, response.status


# ---- the attacks -------------------------------------------------------------------------------


class Attack:
    """Threads that run until the phase ends; ready() once in full swing."""
    name = ""

    def __init__(self):
        self.stop = False
        self.threads = []
        self.counts = {}
        self.lock = threading.Lock()

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def logons_through_proxy(self, body, client_of):
        """Sends body from the trusted proxy's address (127.0.0.3) on one
        kept connection until the attack stops, each time for the client
        client_of(turn) names in X-Forwarded-For; counts the answers by
        their fault ("ok" without one)."""
        conn = connection("127.0.0.3", timeout=60)
        turn = 0
        while not self.stop:
            client = client_of(turn)
            turn += 1
            try:
                _, payload = exchange(conn, body, headers={"X-Forwarded-For": client})
                self.count("fault " + payload.split(b"<int>")[1].split(b"</int>")[0].decode()
                           if b"<fault>" in payload else "ok")
            except Exception:
                self.count("failed")
                time.sleep(0.05)
                conn = connection("127.0.0.3", timeout=60)

    def spawn(self, target, *args):
        t = threading.Thread(target=target, args=args, daemon=True)
        self.threads.append(t)
        t.start()

    def start(self):
        pass

    def ready(self):
        return True

    def end(self):
        self.stop = True
        for t in self.threads:
            t.join(70)

    def summary(self):
        with self.lock:
            return ", ".join("%s %d" % item for item in sorted(self.counts.items()))


def hold_connections(attack, source, count, opener, what):
    """Keeps count connections made by opener open; those the server closes
    are opened again."""
    held = []
    while not attack.stop:
        alive = []
        for s in held:
            try:
                s.setblocking(False)
                if s.recv(1) == b"":
                    s.close()
                    attack.count(what + " closed by the server")
                    continue
            except (BlockingIOError, ssl.SSLWantReadError):
                pass
            except OSError:
                s.close()
                attack.count(what + " closed by the server")
                continue
            alive.append(s)
        held = alive
        attack.held = len(held)
        while len(held) < count and not attack.stop:
            try:
                held.append(opener(source))
                attack.count(what + " opened")
            except OSError:
                time.sleep(0.01)
                break
        attack.held = len(held)
        time.sleep(0.05)
    for s in held:
        s.close()


def raw_tls(source, timeout=30):
    raw = socket.create_connection(("127.0.0.1", PORT), timeout=timeout, source_address=(source, 0))
    return CONTEXT.wrap_socket(raw, server_hostname="localhost")


def one_answer(source):
    """A TLS connection that had one report answered, left open."""
    s = raw_tls(source)
    head = ("POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
            % (PATH, len(REPORT))).encode()
    s.sendall(head + REPORT)
    answer = b""
    while b"</methodResponse>" not in answer and b"<methodResponse/>" not in answer:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("ended before its answer")
        answer += chunk
    return s


def silent(source):
    return socket.create_connection(("127.0.0.1", PORT), timeout=5, source_address=(source, 0))


class Idle(Attack):
    """1,000 connections from 127.0.0.2 that send nothing."""

    def start(self):
        self.held = 0
        self.spawn(hold_connections, self, "127.0.0.2", 1000, silent, "idle")

    def ready(self):
        return self.held >= 900


class Logons(Attack):
    """Threads of logons from 127.0.0.1, each on its kept connection."""

    def __init__(self, threads, user, password):
        super().__init__()
        self.data = logon_body(user, password)
        self.wanted = threads

    def start(self):
        for _ in range(self.wanted):
            self.spawn(self.run)

    def run(self):
        conn = connection()
        while not self.stop:
            try:
                _, payload = exchange(conn, self.data)
                self.count("fault " + payload.split(b"<int>")[1].split(b"</int>")[0].decode()
                           if b"<fault>" in payload else "ok")
            except Exception:
                self.count("failed")
                time.sleep(0.05)
                conn = connection()


class BigReports(Attack):
    """4 threads from 127.0.0.2, each report on a new connection."""

    def start(self):
        status = ('<DaemonStatus State="4"><Main Name="x" ProcessId="1"/><Children>' +
                  '<ProcessStatus Name="p" ProcessId="2" Memory="3"/>' * 240000 + "</Children></DaemonStatus>")
        definition = ("<Daemon><Definition><Settings><Name>big</Name><Type>Sprocklet</Type></Settings><Programs>" +
                      '<Program Name="p"><Process><ProcessPath>/bin/true</ProcessPath></Process></Program>' * 75000 +
                      "</Programs></Definition></Daemon>")
        self.calls = [body("UpdateStatus", sparam("x") + sparam(escaped(status))),
                      body("RegisterDaemon", sparam(escaped(definition)))]
        for i in range(4):
            self.spawn(self.run, i)

    def run(self, i):
        while not self.stop:
            try:
                conn = connection("127.0.0.2", timeout=60)
                response, _ = exchange(conn, self.calls[i % 2])
                conn.close()
                self.count("answered %d" % response.status)
            except Exception:
                self.count("failed")
                time.sleep(0.05)


class SlowRequests(Attack):
    """260 connections from 127.0.0.2 that had an answer, the next request
    sent a byte a second."""

    def start(self):
        self.held = 0
        self.slow_sockets = []
        self.spawn(hold_connections, self, "127.0.0.2", 260, self.slow, "slow")
        self.spawn(self.trickle)

    def slow(self, source):
        s = one_answer(source)
        s.sendall(("POST %s HTTP/1.1\r\nX-Slow: " % PATH).encode())
        with self.lock:
            self.slow_sockets.append(s)
        return s

    def trickle(self):
        while not self.stop:
            with self.lock:
                sockets = list(self.slow_sockets)
            for s in sockets:
                try:
                    s.setblocking(True)
                    s.settimeout(0.2)
                    s.send(b"a")
                except Exception:
                    with self.lock:
                        if s in self.slow_sockets:
                            self.slow_sockets.remove(s)
            time.sleep(1.0)

    def ready(self):
        return self.held >= 200


class IdleServed(Attack):
    """4,095 connections from 127.0.0.1 that each had an answer."""

    def start(self):
        self.held = 0
        self.spawn(hold_connections, self, "127.0.0.1", 4095, one_answer, "idle served")

    def ready(self):
        return self.held >= 4000


class ForgedReports(Attack):
    """Reports in RUNNER's name from 127.0.0.1, each on a new connection,
    from as many threads as given."""

    def __init__(self, threads=2):
        super().__init__()
        self.threads_wanted = threads

    def start(self):
        report = ("&lt;DaemonStatus State=\"4\"&gt;&lt;Main Name=\"%s\" ProcessId=\"1\"/&gt;&lt;/DaemonStatus&gt;"
                  % RUNNER)
        self.call = body("UpdateStatus", sparam(RUNNER) + sparam(report))
        self.started = time.monotonic()
        for _ in range(self.threads_wanted):
            self.spawn(self.run)

    def run(self):
        while not self.stop:
            try:
                conn = connection()
                exchange(conn, self.call)
                conn.close()
                self.count("reports")
            except Exception:
                self.count("failed")

    def summary(self):
        with self.lock:
            reports = self.counts.get("reports", 0)
        return super().summary() + " (%.1f a second)" % (reports / (time.monotonic() - self.started))


class ManyCallers(Attack):
    """250 clients' wrong passwords through the proxy 127.0.0.3, on the 48
    connections the proxy keeps; each connection takes its clients in turn."""

    def start(self):
        wrong = logon_body(USER, "wrong-password")
        clients = ["198.51.%d.%d" % (100 + i // 200, 1 + i % 200) for i in range(250)]
        for i in range(48):
            self.spawn(self.run, clients[i::48], wrong)

    def run(self, clients, wrong):
        self.logons_through_proxy(wrong, lambda turn: clients[turn % len(clients)])


class GoneCallers(Attack):
    """Password logons from fresh loopback addresses, each connection closed
    right after its request."""

    def start(self):
        self.next = iter(range(1 << 24))
        for _ in range(8):
            self.spawn(self.run)

    def run(self):
        data = logon_body(USER, "wrong-password")
        head = ("POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                % (PATH, len(data))).encode()
        while not self.stop:
            with self.lock:
                n = next(self.next)
            source = "127.%d.%d.%d" % (1 + (n >> 16) % 250, (n >> 8) & 255, 1 + n % 250)
            try:
                s = raw_tls(source, timeout=10)
                s.sendall(head + data)
                s.close()
                self.count("sent")
            except Exception:
                self.count("failed")

    def ready(self):
        with self.lock:
            return self.counts.get("sent", 0) >= 200


class ProxyClients(Attack):
    """Clients behind the trusted proxy (127.0.0.3), each on its own
    connection, logging on without pause."""

    def __init__(self, clients, user, password):
        super().__init__()
        self.clients, self.data = clients, logon_body(user, password)

    def start(self):
        for i in range(self.clients):
            self.spawn(self.run, "198.18.%d.%d" % (i // 200, 1 + i % 200))

    def run(self, client):
        self.logons_through_proxy(self.data, lambda turn: client)

    def ready(self):
        with self.lock:
            return sum(self.counts.values()) >= self.clients


class PosingProxy(Attack):
    """Wrong passwords relayed from the trusted proxy's address by another
    local account, each for a client never named before."""

    def start(self):
        self.started = time.monotonic()
        self.next = iter(range(1 << 24))
        for _ in range(16):
            self.spawn(self.run)

    def run(self):
        self.logons_through_proxy(logon_body(USER, "wrong-password"), self.new_client)

    def new_client(self, _turn):
        with self.lock:
            n = next(self.next)
        return "10.%d.%d.%d" % (n >> 16, (n >> 8) & 255, n & 255)

    def summary(self):
        with self.lock:
            checked = self.counts.get("fault 1326", 0)
        return super().summary() + " (%.0f passwords checked a minute)" % (
            checked * 60.0 / (time.monotonic() - self.started))


class SlowFromMany(Attack):
    """Requests that trickle in after an answer, on per_source connections
    of each of the sources; those the server ends are opened again."""

    def __init__(self, sources, per_source):
        super().__init__()
        self.wanted = [(source, k) for source in sources for k in range(per_source)]
        self.held = {}

    def start(self):
        for i in range(16):
            self.spawn(self.hold, self.wanted[i::16])

    def hold(self, mine):
        while not self.stop:
            for key in mine:
                s = self.held.get(key)
                if s is not None:
                    try:
                        s.setblocking(False)
                        answer = s.recv(65536)
                        self.count("refused with 503" if answer.startswith(b"HTTP/1.1 503 ") else
                                   "closed by the server")
                    except (BlockingIOError, ssl.SSLWantReadError):
                        try:
                            s.send(b"a")
                            continue
                        except Exception:
                            self.count("closed by the server")
                    except OSError:
                        self.count("closed by the server")
                    s.close()
                    with self.lock:
                        del self.held[key]
                if self.stop:
                    break
                try:
                    s = one_answer(key[0])
                    s.sendall(("POST %s HTTP/1.1\r\nX-Slow: " % PATH).encode())
                    with self.lock:
                        self.held[key] = s
                    self.count("opened")
                except Exception:
                    self.count("failed to open")
            time.sleep(1.0)
        for s in list(self.held.values()):
            s.close()

    def ready(self):
        with self.lock:
            return len(self.held) >= len(self.wanted) * 9 // 10


# Each attack by name: how it is made, and whether it runs as another local
# account (nobody).
ATTACKS = {
    "idle": (lambda: Idle(), False),
    "crowd logons": (lambda: Logons(30, USER, "wrong-password"), True),
    "big reports": (lambda: BigReports(), False),
    "slow requests": (lambda: SlowRequests(), False),
    "log flood": (lambda: Logons(8, "u" * 16384, "x"), True),
    "other account": (lambda: Logons(4, USER, "wrong-password"), True),
    "idle served": (lambda: IdleServed(), False),
    "forged reports": (lambda: ForgedReports(), False),
    "forged flood": (lambda: ForgedReports(4), True),
    "many callers": (lambda: ManyCallers(), False),
    "gone callers": (lambda: GoneCallers(), True),
    "ordinary password": (lambda: ProxyClients(80, os.environ["KV_ORDINARY_USER"],
                                               os.environ["KV_ORDINARY_PASSWORD"]), False),
    "many wrong": (lambda: ProxyClients(128, USER, "wrong-password"), False),
    "posing proxy": (lambda: PosingProxy(), True),
    "slow from 130": (lambda: SlowFromMany(["127.0.4.%d" % (1 + i) for i in range(130)], 4), False),
}


def run_attack(name):
    """(The attack's own process.) Starts it, says "ready" once it is in
    full swing, and runs until standard input ends; then prints its counts."""
    attack = ATTACKS[name][0]()
    attack.start()
    deadline = time.monotonic() + 60
    while not attack.ready() and time.monotonic() < deadline:
        time.sleep(0.1)
    print("ready", flush=True)
    sys.stdin.read()
    attack.end()
    print(attack.summary(), flush=True)


class Remote:
    """The parts of one phase's attack, each in a process of its own."""

    def __init__(self, name, parts):
        self.name, self.parts, self.processes = name, parts, []

    def start(self):
        for part in self.parts:
            command = [sys.executable, os.path.abspath(__file__), "--attack", part, str(PORT), USER, RUNNER]
            if ATTACKS[part][1]:
                command = ["/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
            self.processes.append(subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                                   text=True))
        self.waiting = list(self.processes)

    def ready(self):
        for p in list(self.waiting):
            readable, _, _ = select.select([p.stdout], [], [], 0)
            if readable and p.stdout.readline().strip() == "ready":
                self.waiting.remove(p)
        return not self.waiting

    def end(self):
        self.out = []
        for part, p in zip(self.parts, self.processes):
            out, _ = p.communicate("", timeout=180)
            lines = [l for l in out.splitlines() if l and l != "ready"]
            self.out.append("%s: %s" % (part, lines[-1] if lines else "(nothing)"))

    def summary(self):
        return "; ".join(self.out)


# ---- the phases --------------------------------------------------------------------------------


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def restart_runner():
    env = dict(os.environ)
    scmd = os.environ["KV_SCMD"]
    subprocess.run([scmd, "stop", RUNNER], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run([scmd, "start", RUNNER], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)


def phase(name, attack):
    _, cookie = logon()
    probes = [Probe("admin call (kept-alive)", 0.05, admin_probe()),
              Probe("admin call (new conn.)", 0.2, newcomer_probe(cookie)),
              Probe("runner report (new conn.)", 0.2, report_probe),
              Probe("admin logon (new conn.)", 1.0, logon_probe)]
    before = report_lines()
    logged = server_log_bytes()
    rss0 = rss_kb()
    peak = rss0
    if attack:
        attack.start()
        # The attack in full swing before anything is measured.
        deadline = time.monotonic() + 60
        while not attack.ready() and time.monotonic() < deadline:
            time.sleep(0.1)
        time.sleep(2)
    cpu0 = cpu_seconds()
    for p in probes:
        p.start()
    start = time.monotonic()
    restarted = False
    while time.monotonic() - start < SECONDS:
        if not restarted and time.monotonic() - start > SECONDS / 3:
            threading.Thread(target=restart_runner, daemon=True).start()
            restarted = True
        peak = max(peak, rss_kb())
        time.sleep(0.1)
    for p in probes:
        p.stop = True
    for p in probes:
        p.join(30)
    seconds = time.monotonic() - start
    cores = (cpu_seconds() - cpu0) / seconds
    after = report_lines()
    grown = server_log_bytes() - logged
    rows = []
    for p in probes:
        rows.append("%-15s %-27s %6d %8.2f %8.2f %8.2f %6d" % (
            name, p.name, len(p.times), percentile(p.times, 50), percentile(p.times, 99),
            max(p.times) if p.times else float("nan"), len(p.errors)))
        if p.errors:
            rows.append("                first error: " + p.errors[0])
    note = ("%-15s reports in the access log: %d, %d not answered with 200; server RSS %.1f MB at the start, "
            "%.1f MB at its highest; the server used %.2f cores; Server.log grew %d bytes (%.0f a second)" % (
                name, after[0] - before[0], after[1] - before[1], rss0 / 1024.0, peak / 1024.0, cores, grown,
                grown / seconds))
    return probes, rows, note


def peak_rss(every):
    """The server's RSS now (kB), and stop(): sampled every `every` seconds
    on a thread of its own until stop() is called, which gives the highest
    seen."""
    peak = [rss_kb()]
    done = threading.Event()

    def sample():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kb())
            time.sleep(every)
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()

    def stop():
        done.set()
        sampler.join()
        return peak[0]
    return peak[0], stop


def big_call(label):
    many = "".join("<param><value>%d</value></param>" % i for i in range(380000))
    data = body("RegisterDaemon", many)
    results = []
    for _ in range(3):
        rss0, stop = peak_rss(0.002)
        conn = connection(timeout=120)
        conn.connect()
        head = ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                % (PATH, len(data))).encode()
        t0 = time.monotonic()
        conn.sock.sendall(head + data)
        t1 = time.monotonic()
        response = http.client.HTTPResponse(conn.sock)
        response.begin()
        response.read()
        t2 = time.monotonic()
        peak = stop()
        conn.close()
        time.sleep(2)
        results.append("%-15s 16 MB call (%d bytes, 380,000 parameters): HTTP %d, %.1f ms from its first byte, "
                       "%.1f ms from its last; RSS %.1f MB before, %.1f MB at the highest, %.1f MB 2 s after"
                       % (label, len(data), response.status, (t2 - t0) * 1000, (t2 - t1) * 1000, rss0 / 1024.0,
                          peak / 1024.0, rss_kb() / 1024.0))
    return results


def report_cost():
    status = ('<DaemonStatus State="4"><Main Name="x"/><Children>' + "<p/>" * 380000 +
              "</Children></DaemonStatus>")

    def update(string):
        return body("UpdateStatus", sparam("x") + "<param><value>%s</value></param>" % string)
    # The same status over its caps, its string as a caller may write it:
    # plain; after a comment; after a processing instruction; with an
    # attribute on the string element; in CDATA sections of 1,000 bytes.
    plain = escaped(status)
    # In CDATA a status takes 4 bytes an element: as many as make a call of
    # the same size.
    raw = ('<DaemonStatus State="4"><Main Name="x"/><Children>' + "<p/>" * 950000 +
           "</Children></DaemonStatus>")
    pieces = "".join("<![CDATA[%s]]>" % raw[i:i + 1000] for i in range(0, len(raw), 1000))
    cases = (("over its caps", update("<string>%s</string>" % plain), 4, 5, False),
             ("+ a comment", update("<string><!-- a comment -->%s</string>" % plain), 4, 5, False),
             ("+ instruction", update("<string><?note an instruction?>%s</string>" % plain), 4, 5, False),
             ("+ attribute", update('<string kind="status">%s</string>' % plain), 4, 5, False),
             ("CDATA pieces", update("<string>%s</string>" % pieces), 4, 5, False),
             ("small", REPORT, 4, 200, True))
    rows = []
    idle0 = cpu_seconds()
    time.sleep(2.0)
    idle = (cpu_seconds() - idle0) / 2.0
    for label, data, threads, calls, kept in cases:
        statuses = {}
        lock = threading.Lock()

        def send():
            conn = connection("127.0.0.2", timeout=120)
            for _ in range(calls):
                if not kept:
                    conn = connection("127.0.0.2", timeout=120)
                try:
                    response, _ = exchange(conn, data)
                    answer = str(response.status)
                except Exception as e:
                    answer = type(e).__name__
                    conn = connection("127.0.0.2", timeout=120)
                if not kept:
                    conn.close()
                with lock:
                    statuses[answer] = statuses.get(answer, 0) + 1
            conn.close()
        senders = [threading.Thread(target=send) for _ in range(threads)]
        rss0, stop = peak_rss(0.01)
        cpu0 = cpu_seconds()
        t0 = time.monotonic()
        for t in senders:
            t.start()
        for t in senders:
            t.join()
        seconds = time.monotonic() - t0
        used = max(0.0, cpu_seconds() - cpu0 - idle * seconds)
        peak = stop()
        count = threads * calls
        mb = count * len(data) / 1e6
        rows.append("report cost     %-13s %d calls of %d bytes (answers %s) in %.2f s: server processor %.3f s, "
                    "%.4f s a MB of call, %.2f ms a call (idle %.3f cores taken off); RSS %.1f MB at the start, "
                    "%.1f MB at the highest"
                    % (label, count, len(data), ", ".join("%s x%d" % kv for kv in sorted(statuses.items())),
                       seconds, used, used / mb, used / count * 1000, idle, rss0 / 1024.0, peak / 1024.0))
        time.sleep(1.0)
    return rows


def main():
    print("phase           probe                       calls   p50 ms   p99 ms   max ms errors", flush=True)
    results = {}
    notes = []
    probes, rows, note = phase("quiet", None)
    results["quiet"] = probes
    print("\n".join(rows), flush=True)
    notes.append(note)
    big = big_call("quiet") + report_cost()
    chosen = [a.strip() for a in os.environ.get("KV_ATTACKS", "").split(",") if a.strip()]
    for name, parts in (("crowd", ["idle", "crowd logons"]), ("big reports", ["big reports"]),
                        ("slow requests", ["slow requests"]), ("log flood", ["log flood"]),
                        ("other account", ["other account"]), ("idle served", ["idle served"]),
                        ("forged reports", ["forged reports"]), ("forged flood", ["forged flood"] * 4),
                        ("many callers", ["many callers"]),
                        ("gone callers", ["gone callers"]), ("ordinary password", ["ordinary password"]),
                        ("many wrong", ["many wrong"]), ("posing proxy", ["posing proxy"]),
                        ("slow from 130", ["slow from 130"])):
        if chosen and name not in chosen:
            continue
        attack = Remote(name, parts)
        probes, rows, note = phase(name, attack)
        if name == "crowd":
            big += big_call(name)
        attack.end()
        results[attack.name] = probes
        print("\n".join(rows), flush=True)
        notes.append(note + "\n                attack: " + attack.summary())
    print("\n".join(notes + big))
    quiet = {p.name: p for p in results["quiet"]}
    verdicts = []
    for name, probes in results.items():
        if name == "quiet":
            continue
        for p in probes:
            if not p.name.startswith("admin"):
                continue
            limit = 2 * percentile(quiet[p.name].times, 99)
            p99 = percentile(p.times, 99)
            ok = p99 <= limit and not p.errors
            verdicts.append("%-15s %-27s p99 %8.2f ms, twice quiet %8.2f ms, %d errors: %s" % (
                name, p.name, p99, limit, len(p.errors), "within" if ok else "OUTSIDE"))
    print("\n".join(verdicts))


if __name__ == "__main__":
    if ATTACKER:
        run_attack(sys.argv[2])
    else:
        main()

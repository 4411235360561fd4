"""The clients of the attack benchmark (bench/AttackBench.cpp starts the
server, its runners and the user, then this script).

  attack_peer.py PORT CAFILE USER PASSWORD SERVER_PID ACCESS_LOG_DIR RUNNER SECONDS

Two phases of SECONDS each, in this order: quiet, then under attack. In
each, from 127.0.0.1:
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
reports then show in the access log).
The attack, from 127.0.0.2: 1,000 TCP connections that send nothing (each
one the server closes is opened again), and 30 threads logging on with a
wrong password, one after the other.
Then the 16 MB call (380,000 parameters) is sent three times without a
logon, quiet and under attack: its time from the first byte sent and from
the last one to the answer, and the server's RSS before, at its highest
while the call is handled (sampled every 2 ms) and 2 s after.
Prints one table; every answer is checked.
"""
import http.client
import os
import resource
import socket
import ssl
import subprocess
import sys
import threading
import time
import xmlrpc.client

PORT, CAFILE, USER, PASSWORD = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
SERVER_PID, LOGDIR, RUNNER, SECONDS = int(sys.argv[5]), sys.argv[6], sys.argv[7], float(sys.argv[8])
PATH = "/xmlrpc/kestrevane/"

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def context():
    c = ssl.create_default_context(cafile=CAFILE)
    c.check_hostname = False
    return c


CONTEXT = context()


def body(method, params=""):
    return ("<?xml version=\"1.0\"?><methodCall><methodName>%s</methodName><params>%s</params></methodCall>"
            % (method, params)).encode()


def sparam(text):
    return "<param><value><string>%s</string></value></param>" % text


LOGON = body("Logon", "<param><value><int>2</int></value></param>" + sparam(USER) + sparam(PASSWORD))
WRONG = body("Logon", "<param><value><int>2</int></value></param>" + sparam(USER) + sparam("wrong-password"))
LIST = body("GetDaemonsWithStatus", sparam("localhost") + "<param><value><array><data></data></array></value></param>")
REPORT = body("UpdateStatus", sparam("attack-probe") +
              sparam("&lt;DaemonStatus State=\"4\"&gt;&lt;Main Name=\"attack-probe\"/&gt;&lt;/DaemonStatus&gt;"))


def connection(source="127.0.0.1", timeout=30):
    return http.client.HTTPSConnection("127.0.0.1", PORT, context=CONTEXT, timeout=timeout,
                                       source_address=(source, 0))


def exchange(conn, data, cookie=None):
    headers = {"Content-Type": "text/xml"}
    if cookie:
        headers["Cookie"] = "SP_AUTH=" + cookie
    conn.request("POST", PATH, body=data, headers=headers)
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


def report_lines():
    """The access log's report lines (no user, short answers): total, not 200."""
    total = failed = 0
    for name in os.listdir(LOGDIR):
        if not name.endswith(".log"):
            continue
        with open(os.path.join(LOGDIR, name), errors="replace") as f:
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


class Attack:
    def __init__(self):
        self.stop = False
        self.threads = []
        self.idle_opened = 0
        self.logons = 0
        self.logon_errors = 0

    def start(self):
        self.threads.append(threading.Thread(target=self.idle, daemon=True))
        for _ in range(30):
            self.threads.append(threading.Thread(target=self.wrong, daemon=True))
        for t in self.threads:
            t.start()

    def idle(self):
        sockets = []
        while not self.stop:
            # Those the server closed are opened again, up to 1,000 at once.
            alive = []
            for s in sockets:
                try:
                    s.setblocking(False)
                    if s.recv(1) == b"":
                        s.close()
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    continue
                alive.append(s)
            sockets = alive
            while len(sockets) < 1000 and not self.stop:
                try:
                    s = socket.create_connection(("127.0.0.1", PORT), timeout=5, source_address=("127.0.0.2", 0))
                    sockets.append(s)
                    self.idle_opened += 1
                except OSError:
                    time.sleep(0.01)
                    break
            time.sleep(0.05)
        for s in sockets:
            s.close()

    def wrong(self):
        while not self.stop:
            try:
                conn = connection("127.0.0.2", timeout=60)
                response, payload = exchange(conn, WRONG)
                conn.close()
                self.logons += 1
            except Exception:
                self.logon_errors += 1
                time.sleep(0.05)

    def end(self):
        self.stop = True
        for t in self.threads:
            t.join(70)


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
    rss0 = rss_kb()
    peak = rss0
    if attack:
        attack.start()
        time.sleep(2)  # the attack in full swing before anything is measured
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
    after = report_lines()
    rows = []
    for p in probes:
        rows.append("%-10s %-27s %6d %8.2f %8.2f %8.2f %6d" % (
            name, p.name, len(p.times), percentile(p.times, 50), percentile(p.times, 99),
            max(p.times) if p.times else float("nan"), len(p.errors)))
        if p.errors:
            rows.append("           first error: " + p.errors[0])
    notes = ["%-10s runners' reports in the access log: %d, %d not answered with 200; server RSS %.1f MB at the "
             "start, %.1f MB at its highest" % (name, after[0] - before[0], after[1] - before[1], rss0 / 1024.0,
                                                 peak / 1024.0)]
    return rows, notes


def big_call(label):
    many = "".join("<param><value>%d</value></param>" % i for i in range(380000))
    data = body("RegisterDaemon", many)
    results = []
    for _ in range(3):
        rss0 = rss_kb()
        peak = [rss0]
        done = threading.Event()

        def sample():
            while not done.is_set():
                peak[0] = max(peak[0], rss_kb())
                time.sleep(0.002)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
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
        done.set()
        sampler.join()
        conn.close()
        time.sleep(2)
        results.append("%-10s 16 MB call (%d bytes, 380,000 parameters): HTTP %d, %.1f ms from its first byte, "
                       "%.1f ms from its last; RSS %.1f MB before, %.1f MB at the highest, %.1f MB 2 s after"
                       % (label, len(data), response.status, (t2 - t0) * 1000, (t2 - t1) * 1000, rss0 / 1024.0,
                          peak[0] / 1024.0, rss_kb() / 1024.0))
    return results


def main():
    print("phase      probe                       calls   p50 ms   p99 ms   max ms errors", flush=True)
    rows, notes = phase("quiet", None)
    print("\n".join(rows), flush=True)
    big_quiet = big_call("quiet")
    attack = Attack()
    rows2, notes2 = phase("attack", attack)
    print("\n".join(rows2), flush=True)
    big_attack = big_call("attack")
    attack.end()
    for line in notes + notes2 + big_quiet + big_attack:
        print(line)
    print("attack: %d idle connections opened from 127.0.0.2 (each one the server closed opened again); "
          "%d wrong-password logons answered, %d failed" % (attack.idle_opened, attack.logons, attack.logon_errors))


main()

#!/usr/bin/python3
"""How long a stop takes: a runner service of one program, reporting to the
central server over TLS, stopped again and again, beside supervisord's
stopProcess in the same run.

  scmd stop    `scmd stop NAME` (a whole client process) until the runner
               and its program are both gone; each round starts the service
               again and waits until its runner has reported to the server
               (its report connection open), as a service in use has it
  StopDaemon   the server's StopDaemon over HTTPS by a logged-on
               administrator (a user the benchmark makes in the admin group
               and removes at the end), as the pages and the desktop
               application call it: its time, and how long after the runner
               ended it returned (the goal: within 100 ms of the stop)
  supervisord  stopProcess of its one program over its XML-RPC interface,
               which returns when the program has stopped (then startProcess)

It prints p50, p99 and max of each, in ms, with the rounds over 1 s.

Usage: stop_cost.py BIN_DIR [--rounds N]
(BIN_DIR is build/bin, or a copy of another build's; run as root.)
"""
import argparse
import http.client
import os
import select
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner_cost as rc  # noqa: E402

PATH = "/xmlrpc/kestrevane/"


def body(method, params=""):
    return ("<?xml version=\"1.0\"?><methodCall><methodName>%s</methodName><params>%s</params></methodCall>"
            % (method, params)).encode()


def sparam(text):
    return "<param><value><string>%s</string></value></param>" % text


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def summary(name, values):
    ms = [v * 1000.0 for v in values]
    return ("%-34s p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms  over 1 s: %d of %d"
            % (name, percentile(ms, 50), percentile(ms, 99), max(ms), sum(1 for v in ms if v > 1000), len(ms)))


class Admin:
    """A user in the admin group (sudo) with a password, removed at the end."""

    def __init__(self):
        self.name = "kvstop%d" % os.getpid()
        self.password = uuid.uuid4().hex
        subprocess.run(["useradd", "-M", "-G", "sudo", self.name], check=True, capture_output=True)
        subprocess.run(["chpasswd"], input="%s:%s\n" % (self.name, self.password), text=True, check=True,
                       capture_output=True)

    def close(self):
        subprocess.run(["userdel", self.name], capture_output=True)


class Client:
    """A kept-alive HTTPS connection of a logged-on administrator."""

    def __init__(self, port, cafile, user, password):
        context = ssl.create_default_context(cafile=cafile)
        context.check_hostname = False
        self.conn = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=60)
        response, payload = self.call(body("Logon", "<param><value><int>2</int></value></param>" + sparam(user)
                                           + sparam(password)))
        self.cookie = None
        for name, value in response.getheaders():
            if name.lower() == "set-cookie" and value.startswith("SP_AUTH="):
                self.cookie = value[8:value.index(";")]
        if response.status != 200 or not self.cookie or b"<fault>" in payload:
            raise RuntimeError("logon failed: %d %r" % (response.status, payload[:300]))

    def call(self, data):
        headers = {"Content-Type": "text/xml"}
        if getattr(self, "cookie", None):
            headers["Cookie"] = "SP_AUTH=" + self.cookie
        self.conn.request("POST", PATH, body=data, headers=headers)
        response = self.conn.getresponse()
        return response, response.read()


def gone(fds, limit=30):
    """Waits until every process of the pidfds has ended, then closes them;
    True when they have."""
    try:
        end = time.monotonic() + limit
        for fd in fds:
            left = end - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return False
        return True
    finally:
        for fd in fds:
            os.close(fd)


def started(ours, name):
    """Starts the service; pidfds of its runner and its program once the
    runner has reported to the server (its report connection open)."""
    runner = ours.start(name, 1)
    fds = [os.pidfd_open(runner), os.pidfd_open(rc.children_of(runner)[0])]
    time.sleep(1.5)  # a report interval and a half
    return fds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--rounds", type=int, default=30)
    a = parser.parse_args()
    if not shutil.which("supervisord"):
        print("supervisord is not installed (package supervisor)")
        return 1
    bin_dir = os.path.abspath(a.bin_dir)
    work = tempfile.mkdtemp(prefix="kv-stop-cost-")
    admin = None
    ours = theirs = None
    try:
        print("machine: %d cores, load average %s; %s" % (os.cpu_count(), " ".join("%.1f" % x for x in
                                                                                   os.getloadavg()), bin_dir),
              flush=True)
        ours = rc.Ours(bin_dir, os.path.join(work, "ours"), "server")
        ours.install("stop1", 1)
        admin = Admin()
        port = int(open(os.path.join(ours.prog, "Kestrevane.cfg")).read().split("<Port>")[1].split("<")[0])

        scmd_stops = []
        for _ in range(a.rounds):
            fds = started(ours, "stop1")
            t0 = time.monotonic()
            ours.run("stop", "stop1")
            if not gone(fds):
                raise RuntimeError("the service did not stop")
            scmd_stops.append(time.monotonic() - t0)
            rc.wait_until(lambda: ours.state("stop1")[0] == "stopped", 30)
        print(summary("scmd stop, until the runner is gone", scmd_stops), flush=True)

        calls, after = [], []
        stop_call = body("StopDaemon", sparam("localhost") + sparam("stop1"))
        # Logged on now: a connection left idle longer than the server's
        # keep-alive time is closed by it.
        client = Client(port, os.path.join(ours.prog, "kestrevane.crt"), admin.name, admin.password)
        for _ in range(a.rounds):
            fds = started(ours, "stop1")
            ended = {}

            def watch():
                if gone(fds):
                    ended["at"] = time.monotonic()

            watcher = threading.Thread(target=watch)
            watcher.start()
            t0 = time.monotonic()
            response, payload = client.call(stop_call)
            t1 = time.monotonic()
            watcher.join()
            if response.status != 200 or b"<fault>" in payload or "at" not in ended:
                raise RuntimeError("StopDaemon failed: %d %r" % (response.status, payload[:300]))
            calls.append(t1 - t0)
            after.append(t1 - ended["at"])
            rc.wait_until(lambda: ours.state("stop1")[0] == "stopped", 30)
        print(summary("StopDaemon, the call", calls), flush=True)
        print(summary("StopDaemon, returned after the stop", after), flush=True)
        ours.close()
        ours = None

        os.makedirs(os.path.join(work, "sv"))
        theirs = rc.Theirs(os.path.join(work, "sv"), 1)
        sv_stops = []
        time.sleep(1)
        for _ in range(a.rounds):
            t0 = time.monotonic()
            theirs.rpc.supervisor.stopProcess("p0", True)
            sv_stops.append(time.monotonic() - t0)
            theirs.rpc.supervisor.startProcess("p0", True)
            time.sleep(0.5)
        print(summary("supervisord stopProcess", sv_stops), flush=True)
    finally:
        if ours:
            ours.close()
        if theirs:
            theirs.close()
        if admin:
            admin.close()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

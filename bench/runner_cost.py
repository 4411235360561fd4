#!/usr/bin/python3
"""What a runner service costs while its programs run, beside supervisord.

Runs the runner (sprocklet) as services of our own scmd on a temporary state
root and supervisord (Debian package `supervisor`) with a temporary
configuration, one after the other in the same run, with the same programs
(`/bin/sleep`), and prints:

  idle     processor use (% of one core) and wake-ups per second (context
           switches of all threads) of a runner with 20 programs and of
           supervisord with 20 programs, on a machine brought to about 1,000
           processes with sleepers the benchmark starts itself; the runner
           reporting to the default kind of address (https://127.0.0.1:PORT)
           and to a plain one, nobody listening on either
  many     100 runner services with one program each, together (plus scmd),
           beside supervisord with 100 programs, in three configurations:
           the default kind of address with the central server up (installed
           as its service in the same root with its own certificate, which
           the runners trust; the server's share counted with the runners'),
           the same address with nobody listening, and a plain address with
           nobody listening
  stop     time from the stop request until the service has stopped (its
           runner process gone), for a program that ends on its stop signal;
           supervisord: stopProcess over its XML-RPC interface, which returns
           when the program has stopped
  pss      the unique memory (PSS, and private bytes) of a runner with 20
           programs as the only runner, then of it and a runner with one
           program side by side (sharing their program file, as an
           installation's runners do), and of supervisord with 20
  list     the time of `scmd list` (a whole client process) beside
           `supervisorctl status` and, fairer to it, one status call over its
           XML-RPC interface from an already running client
  pss-run  (only with --pss-minutes N) a runner with 20 programs reporting
           to the central server (up, default kind of address) for N
           minutes, its unique memory sampled every minute: PSS, private
           bytes, the heap's and the other anonymous mappings' resident
           bytes, threads; then the growth after the first five minutes
  floor    what the machine itself charges for the same pattern, so that the
           figures above can be read against it: 100 processes that do
           nothing but wake 3 times a second (as a runner with one program
           did with two supervision passes and one report a second; it now
           wakes twice while its program simply runs), the same with
           one refused connection a second (the report of a runner whose
           server cannot be reached, as here), and starting a process that
           does nothing (/bin/true), the least a client process like
           `scmd list` can take; and the report pattern itself
           (report_floor_bench, built with the benchmarks): 100 small C
           processes that each send a request of a report's size once a
           second over a kept TLS connection to one C server thread and take
           an answer of the answer's size, with no supervision, HTTP or XML,
           so the least that 100 services reporting to the server can cost
           (printed with the 100-service figures too when --many names
           server)

  idle-only (only with --idle-only) the idle runner's figures and its
           footprint alone, nothing of supervisord and no 100 services;
           each footprint with its written memory (private dirty: heap,
           stacks, relocated library data) and the heap's and the other
           anonymous mappings' resident kB

  many-only (only with --many ADDRESSES) the 100-service figures alone, for
           the kinds of address listed (comma-separated: server, https,
           http), in that order, nothing else; with --hold S each stays up S
           seconds more after its figures, its runners' pids printed, so
           that a profiler can be attached to them

  server   (only with --server-only) the central server alone, with 100
           runner services of one program each reporting to it over the
           default kind of address: its processor use and wake-ups in rounds;
           with --servers A B ..., each round runs each of those server
           programs in turn (the service stopped, its program file replaced,
           started again) under the same runners, so that builds compare in
           alternating runs; with --perf PREFIX, after each one's first
           measurement, `perf record --call-graph dwarf` on it for as long into
           PREFIX-<n>.data (n: its place in --servers)

Usage: runner_cost.py BIN_DIR [--seconds N] [--processes N] [--pss-minutes N] [--idle-only]
                      [--many server,https,http [--hold S]]
       runner_cost.py BIN_DIR --server-only [--servers KESTREVANE ...] [--server-rounds N] [--perf PREFIX]
(BIN_DIR is build/bin; run as root, like the service manager.)
"""
import argparse
import os
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import xmlrpc.client

HZ = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """utime + stime of the process (all its threads), in clock ticks."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def switches(pid):
    """Context switches of every thread of the process: its wake-ups."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(pids, seconds):
    """Processor use (% of one core) and wake-ups per second of the pids together."""
    t0 = time.monotonic()
    c0 = sum(cpu_ticks(p) for p in pids)
    w0 = sum(switches(p) for p in pids)
    time.sleep(seconds)
    c1 = sum(cpu_ticks(p) for p in pids)
    w1 = sum(switches(p) for p in pids)
    elapsed = time.monotonic() - t0
    return 100.0 * (c1 - c0) / HZ / elapsed, (w1 - w0) / elapsed


def rollup(pid):
    """PSS and private bytes (kB) of the process."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":"):
                values[parts[0][:-1]] = int(parts[1])
    return values.get("Pss", 0), values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)


def written(pid):
    """Private dirty kB of the process (its written memory: heap, stacks,
    relocated library data), from smaps_rollup."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Private_Dirty:"):
                return int(line.split()[1])
    return 0


def memory_detail(pid):
    """Resident kB of the heap and of the other anonymous mappings, the
    number of mappings and of threads."""
    heap = anon = maps = 0
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if parts and "-" in parts[0] and not parts[0].endswith(":"):
                maps += 1
                name = parts[5] if len(parts) > 5 else ""
                current = "heap" if name == "[heap]" else ("anon" if name == "" else None)
            elif parts and parts[0] == "Rss:" and current:
                if current == "heap":
                    heap += int(parts[1])
                else:
                    anon += int(parts[1])
    threads = len(os.listdir(f"/proc/{pid}/task"))
    return heap, anon, maps, threads


PAGE = os.sysconf("SC_PAGE_SIZE")


def mappings(pid):
    """(start, end, path or "" for anonymous memory, perms) of each mapping."""
    found = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            parts = line.split(None, 5)
            start, end = (int(x, 16) for x in parts[0].split("-"))
            path = parts[5].strip() if len(parts) > 5 and parts[4] != "0" else ""
            found.append((start, end, path, parts[1]))
    return found


def frames(pid, start, end):
    """The physical page of each resident page of the range (root only)."""
    found = []
    with open(f"/proc/{pid}/pagemap", "rb") as f:
        f.seek(start // PAGE * 8)
        data = f.read((end - start) // PAGE * 8)
    for (entry,) in struct.iter_unpack("<Q", data):
        if entry >> 63 & 1:
            found.append(entry & ((1 << 55) - 1))
    return found


def descendants(pid):
    """pid and every process started under it."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += [c for c, parent in parents.items() if parent == p]
    return found


def kind_of(path, perms, program):
    if path == program:
        return "program code" if "x" in perms else "program data"
    if not path:
        return "other anonymous"
    if path == "[heap]":
        return "heap"
    if path.startswith("["):
        return "stack" if path == "[stack]" else "other anonymous"
    name = os.path.basename(path)
    for group, prefixes in (("TLS (libssl, libcrypto)", ("libssl.", "libcrypto.")), ("C++ (libstdc++, libgcc_s)",
                            ("libstdc++.", "libgcc_s.")), ("C (libc, libm, ld.so)", ("libc.", "libm.", "ld-linux")),
                            ("SQLite", ("libsqlite3.",))):
        if name.startswith(prefixes):
            return group
    return "other libraries" if ".so" in name else "other files"


def installed_pss(pid, installation):
    """The runner's PSS by kind of mapping, twice: as this machine shares it
    (its Pss in smaps), and as a machine that runs nothing but the
    installation (the service manager, the central server, this runner and
    its programs) would: each resident page of a file divided among the
    installation's processes that map it, the anonymous memory (its own)
    whole. Other processes on a shared machine (other runners, other builds)
    map the same libraries and make the first figure smaller than a user's."""
    program = os.readlink(f"/proc/{pid}/exe")
    measured = {}
    current = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if parts and "-" in parts[0] and not parts[0].endswith(":"):
                path = parts[5] if len(parts) > 5 and parts[4] != "0" else (parts[5] if len(parts) > 5 and
                                                                                parts[5].startswith("[") else "")
                current = kind_of(path, parts[1], program)
            elif parts and parts[0] == "Pss:":
                measured[current] = measured.get(current, 0) + int(parts[1])
    mine = mappings(pid)
    paths = {m[2] for m in mine if m[2] and not m[2].startswith("[")}
    users = {}
    for other in installation:
        try:
            for start, end, path, _ in mappings(other):
                if path in paths:
                    for frame in frames(other, start, end):
                        users[frame] = users.get(frame, 0) + 1
        except OSError:
            pass
    alone = {}
    for start, end, path, perms in mine:
        kind = kind_of(path, perms, program)
        if path in paths:
            share = sum(PAGE / users.get(frame, 1) for frame in frames(pid, start, end)) / 1024
        else:
            share = None
        alone[kind] = alone.get(kind, 0) + (share if share is not None else 0)
    # Anonymous memory is the runner's own: its smaps figure.
    for kind in ("heap", "stack", "other anonymous"):
        alone[kind] = measured.get(kind, 0)
    return measured, alone


def pss_run(bin_dir, work, minutes, every, report):
    """A 20-program runner reporting to the central server, its memory
    sampled every `every` seconds for `minutes` minutes."""
    ours = Ours(bin_dir, os.path.join(work, "pss-run"), "server")
    try:
        ours.install("pss20", 20)
        pid = ours.start("pss20", 20)
        t0 = time.monotonic()
        samples = []
        report("pss-run: PSS as this machine shares the libraries; PSS alone as a machine running only the"
               " installation would (see installed_pss)")
        report("pss-run: minute    PSS kB  PSS alone kB  private kB  heap kB  other anon kB  mappings  threads"
               "  (runner, 20 programs, server up; load average %s)"
               % " ".join("%.1f" % x for x in os.getloadavg()))
        first = None
        while True:
            elapsed = time.monotonic() - t0
            pss, private = rollup(pid)
            heap, anon, maps, threads = memory_detail(pid)
            measured, alone = installed_pss(pid, descendants(ours.daemon.pid))
            first = first or (measured, alone)
            samples.append((elapsed, pss, private, sum(alone.values())))
            report("pss-run: %6.1f  %8d  %12.0f  %10d  %7d  %13d  %8d  %7d" % (
                elapsed / 60, pss, sum(alone.values()), private, heap, anon, maps, threads))
            if elapsed >= minutes * 60:
                break
            time.sleep(max(0.0, min(every, minutes * 60 - elapsed)))
        settled = [s for s in samples if s[0] >= 300] or samples
        report("pss-run: first %d kB, after 5 min %d kB, last %d kB, min/max after 5 min %d/%d kB"
               " (load average %s)" % (samples[0][1], settled[0][1], samples[-1][1],
                                       min(s[1] for s in settled), max(s[1] for s in settled),
                                       " ".join("%.1f" % x for x in os.getloadavg())))
        report("pss-run: alone: first %.0f kB, after 5 min %.0f kB, last %.0f kB, min/max after 5 min %.0f/%.0f kB"
               % (samples[0][3], settled[0][3], samples[-1][3], min(s[3] for s in settled),
                  max(s[3] for s in settled)))
        report("pss-run: by kind of mapping (kB)       first: PSS  alone   last: PSS  alone")
        for kind in sorted(set(first[0]) | set(measured), key=lambda k: -measured.get(k, 0)):
            report("pss-run:   %-28s %10.0f %6.0f %11.0f %6.0f" % (
                kind, first[0].get(kind, 0), first[1].get(kind, 0), measured.get(kind, 0), alone.get(kind, 0)))
    finally:
        ours.close()


def process_count():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(condition, limit, step=0.05):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(step)
    return condition()


def children_of(pid):
    found = []
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                found += [int(x) for x in f.read().split()]
        except OSError:
            pass
    return found


PROGRAM = """    <Program Name="{name}">
      <Enabled>true</Enabled>
      <StartupDelay>0</StartupDelay>
      <ShutdownPeriod>5000</ShutdownPeriod>
      <Process>
        <ProcessPath>/bin/sleep</ProcessPath>
        <StartupPath>/tmp</StartupPath>
        <StartupParameters>100000</StartupParameters>
        <ProcessGroup></ProcessGroup>
        <ConsoleApp>true</ConsoleApp>
        <ShowWindow>Hide</ShowWindow>
        <AffinityMask />
        <Priority>Normal</Priority>
        <ThreadPriority>Normal</ThreadPriority>
      </Process>
      <Events>
        <Crash Position="0">
          <Restart Delay="0" Position="0" />
        </Crash>
      </Events>
      <Environment />
    </Program>
"""

DEFINITION = """<?xml version="1.0" ?>
<Service>
  <Settings>
    <Name>{name}</Name>
    <Type>Sprocklet</Type>
    <DisplayName>{name}</DisplayName>
    <Description>benchmark</Description>
    <StartParameters></StartParameters>
    <AcceptPause>true</AcceptPause>
    <AcceptStop>true</AcceptStop>
    <StartMode>Manual</StartMode>
    <DesktopInteract>false</DesktopInteract>
    <LoadOrderGroup></LoadOrderGroup>
    <GroupDependencies />
    <ServiceDependencies />
  </Settings>
  <Programs>
{programs}  </Programs>
</Service>
"""


class Daemon:
    """A side's daemon (self.daemon), ended with SIGTERM (SIGKILL after 60 s)."""

    def close(self):
        self.daemon.terminate()
        try:
            self.daemon.wait(60)
        except subprocess.TimeoutExpired:
            self.daemon.kill()
            self.daemon.wait()


class Ours(Daemon):
    """scmd on a temporary root, and runner services installed in it."""

    def __init__(self, bin_dir, work, address="http"):
        """address: "http", a plain address where nobody listens (the
        benchmark's case so far); "https", the default kind of address (TLS)
        where nobody listens; "server", the default kind of address with the
        central server up (installed as its service in the same root, with its
        own certificate, which the runners trust through their default trust
        file)."""
        os.makedirs(work)
        self.root = os.path.join(work, "root")
        self.prog = os.path.join(work, "prog")
        os.makedirs(self.root)
        os.makedirs(self.prog)
        self.env = dict(os.environ, KESTREVANE_ROOT=self.root)
        self.env.pop("DISPLAY", None)
        self.scmd = os.path.join(bin_dir, "scmd")
        self.server_pid = 0
        # The runner reads its configuration beside its program file: a copy
        # of its own.
        shutil.copy2(os.path.join(bin_dir, "sprocklet"), self.prog)
        if address == "server":
            shutil.copy2(os.path.join(bin_dir, "kestrevane"), self.prog)
        os.sync()  # the copy's pages clean, so they count as the file's, not as written memory
        port = free_port()
        log = open(os.path.join(work, "scmd.log"), "w")
        self.daemon = subprocess.Popen([self.scmd], env=self.env, stdout=log, stderr=log)
        if not wait_until(lambda: self.run("list").returncode == 0, 10):
            raise RuntimeError("scmd did not answer")
        if address == "server":
            # Its certificate, for the address the runners dial.
            key, crt = os.path.join(work, "server.key"), os.path.join(work, "server.crt")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                            "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                            "subjectAltName=IP:127.0.0.1,DNS:localhost"], check=True, capture_output=True)
            with open(os.path.join(self.prog, "ssl.pem"), "w") as f:
                f.write(open(crt).read() + open(key).read())
            os.chmod(os.path.join(self.prog, "ssl.pem"), 0o600)
            with open(os.path.join(self.prog, "Kestrevane.cfg"), "w") as f:
                f.write('<?xml version="1.0" ?><Config><Bindings><SecureSocket><Certificate>%s</Certificate>'
                        "<Address>127.0.0.1</Address><Port>%d</Port></SecureSocket></Bindings></Config>"
                        % (os.path.join(self.prog, "ssl.pem"), port))
            r = subprocess.run([os.path.join(self.prog, "kestrevane"), "--install"], env=self.env,
                               capture_output=True, text=True, cwd=self.prog)
            if r.returncode != 0:
                raise RuntimeError("kestrevane --install failed: " + r.stdout + r.stderr)
            trust = os.path.join(self.prog, "kestrevane.crt")
            if not wait_until(lambda: os.path.exists(trust) and self.listening(port), 60):
                raise RuntimeError("the central server did not come up")
            self.server_pid = self.state("SPKVS")[1]
        scheme = "http" if address == "http" else "https"
        with open(os.path.join(self.prog, "Sprocklet.cfg"), "w") as f:
            f.write('<?xml version="1.0" ?>\n<Config><ServerAddress>%s://127.0.0.1:%d</ServerAddress>'
                    "</Config>\n" % (scheme, port))

    @staticmethod
    def listening(port):
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return True
        except OSError:
            return False

    def run(self, *args):
        return subprocess.run([self.scmd, *args], env=self.env, capture_output=True, text=True)

    def install(self, name, programs):
        path = os.path.join(self.prog, name + ".xml")
        with open(path, "w") as f:
            f.write(DEFINITION.format(name=name, programs="".join(
                PROGRAM.format(name="p%d" % i) for i in range(programs))))
        r = subprocess.run([os.path.join(self.prog, "sprocklet"), "-i", path], env=self.env,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("install failed: " + r.stdout + r.stderr)

    def state(self, name):
        """(state, pid) from `scmd query`: "NAME STATE pid N exit N DISPLAY"."""
        words = self.run("query", name).stdout.split()
        if len(words) < 4 or words[2] != "pid":
            return "", 0
        return words[1], int(words[3])

    def start(self, name, programs):
        self.run("start", name)
        if not wait_until(lambda: self.state(name)[0] == "running", 30):
            raise RuntimeError("%s did not start: %s" % (name, self.run("query", name).stdout))
        pid = self.state(name)[1]
        if not wait_until(lambda: len(children_of(pid)) >= programs, 30):
            raise RuntimeError("%s did not start its programs" % name)
        return pid


class Theirs(Daemon):
    """supervisord with a temporary configuration, on loopback."""

    def __init__(self, work, programs):
        self.port = free_port()
        conf = os.path.join(work, "supervisord.conf")
        with open(conf, "w") as f:
            f.write("[inet_http_server]\nport=127.0.0.1:%d\n" % self.port)
            f.write("[supervisord]\nnodaemon=true\nlogfile=%s/supervisord.log\npidfile=%s/supervisord.pid\n"
                    "childlogdir=%s\n" % (work, work, work))
            f.write("[rpcinterface:supervisor]\n"
                    "supervisor.rpcinterface_factory = supervisor.rpcinterface:make_main_rpcinterface\n")
            f.write("[supervisorctl]\nserverurl=http://127.0.0.1:%d\n" % self.port)
            for i in range(programs):
                f.write("[program:p%d]\ncommand=/bin/sleep 100000\nautostart=true\nautorestart=true\n"
                        "startsecs=0\nstopsignal=TERM\n" % i)
        self.conf = conf
        out = open(os.path.join(work, "supervisord.out"), "w")
        self.daemon = subprocess.Popen(["/usr/bin/supervisord", "-c", conf], stdout=out, stderr=out)
        self.rpc = xmlrpc.client.ServerProxy("http://127.0.0.1:%d/RPC2" % self.port)

        def all_running():
            try:
                infos = self.rpc.supervisor.getAllProcessInfo()
            except (OSError, xmlrpc.client.Error):
                return False
            return len(infos) == programs and all(i["statename"] == "RUNNING" for i in infos)

        if not wait_until(all_running, 60):
            raise RuntimeError("supervisord did not start its programs")


def sleepers_to(target):
    """Starts sleepers until the machine has about `target` processes."""
    started = []
    missing = target - process_count()
    for _ in range(max(0, missing)):
        started.append(subprocess.Popen(["/bin/sleep", "100000"]))
    return started


# A process that does nothing but wake three times a second.
WAKER = "import time\nwhile True:\n    time.sleep(1 / 3)\n"
# The same, with one connection a second to a loopback port where nobody
# listens (the report of a runner whose server cannot be reached; the
# refused socket tries again, as the runner's does).
WAKER_REFUSED = ("import socket, sys, time\ns = socket.socket()\nn = 0\nwhile True:\n    time.sleep(1 / 3)\n"
                 "    n += 1\n    if n % 3 == 0:\n        try:\n            s.connect(('127.0.0.1', int(sys.argv[1])))\n"
                 "        except OSError:\n            pass\n")


def floor(program, args, seconds):
    """Processor use and wake-ups of 100 Python processes running program."""
    wakers = [subprocess.Popen([sys.executable, "-c", program, *args]) for _ in range(100)]
    try:
        time.sleep(2)
        return measure([w.pid for w in wakers], seconds)
    finally:
        for w in wakers:
            w.kill()
        for w in wakers:
            w.wait()


def report_floor(bin_dir, seconds):
    """The report pattern's own cost (report_floor_bench), then the same
    with each report parsed by TinyXML as the central server parses it, as
    their lines (one line each, joined), or None when the benchmark was not
    built."""
    program = os.path.join(bin_dir, "report_floor_bench")
    if not os.access(program, os.X_OK):
        return None
    found = []
    for extra in ([], ["--tinyxml"]):
        done = subprocess.run([program, "100", str(int(seconds))] + extra, capture_output=True, text=True)
        found += ["floor: " + x[len("report floor"):].lstrip(": ") for x in done.stdout.splitlines()
                  if x.startswith("report floor")]
    return "\n".join(found) if found else None


def median_ms(values):
    return statistics.median(values) * 1000.0


def server_only(bin_dir, work, a):
    """The central server's share under 100 runner services, each server
    program of a.servers in turn per round (see the module's text)."""
    servers = [os.path.abspath(s) for s in a.servers] or [os.path.join(bin_dir, "kestrevane")]
    sleepers = sleepers_to(a.processes)
    ours = Ours(bin_dir, os.path.join(work, "server-only"), "server")
    program = os.path.join(ours.prog, "kestrevane")

    def run_server(path):
        ours.run("stop", "SPKVS")
        if not wait_until(lambda: ours.state("SPKVS")[0] == "stopped", 60):
            raise RuntimeError("the central server did not stop")
        os.unlink(program)  # not written over: the old file may still be mapped
        shutil.copy2(path, program)
        ours.run("start", "SPKVS")
        if not wait_until(lambda: ours.state("SPKVS")[0] == "running", 60):
            raise RuntimeError("the central server did not start")
        ours.server_pid = ours.state("SPKVS")[1]
        # Every runner finds it again within a few of its reports.
        time.sleep(5)

    try:
        for i in range(100):
            ours.install("many%d" % i, 1)
        for i in range(100):
            ours.start("many%d" % i, 1)
        print("machine: %d processes, %d cores, %.0f s per figure" % (process_count(), os.cpu_count(), a.seconds),
              flush=True)
        figures = {s: [] for s in servers}
        for round_ in range(a.server_rounds):
            for n, path in enumerate(servers):
                run_server(path)
                load = os.getloadavg()[0]
                cpu, wakes = measure([ours.server_pid], a.seconds)
                figures[path].append((cpu, wakes))
                print("round %d  server %d  %6.2f%% of a core  %7.1f wake-ups/s  (load %.1f; %s)"
                      % (round_ + 1, n, cpu, wakes, load, path), flush=True)
                if a.perf and round_ == 0:
                    subprocess.run(["perf", "record", "--call-graph", "dwarf", "-F", "499", "-q",
                                    "-o", "%s-%d.data" % (a.perf, n), "-p", str(ours.server_pid),
                                    "--", "sleep", str(a.seconds)],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for n, path in enumerate(servers):
            cpus = [c for c, _ in figures[path]]
            wakes = [w for _, w in figures[path]]
            print("server %d  median %6.2f%% of a core  %7.1f wake-ups/s  (%s)"
                  % (n, statistics.median(cpus), statistics.median(wakes), path), flush=True)
    finally:
        ours.close()
        for s in sleepers:
            s.kill()
        for s in sleepers:
            s.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin_dir")
    parser.add_argument("--seconds", type=float, default=20.0, help="length of each idle measurement")
    parser.add_argument("--processes", type=int, default=1000, help="processes on the machine while idle")
    parser.add_argument("--rounds", type=int, default=10, help="stops and list calls measured")
    parser.add_argument("--pss-minutes", type=float, default=0,
                        help="only the long memory run: a 20-program runner reporting to the server this long")
    parser.add_argument("--pss-every", type=float, default=60, help="seconds between memory samples")
    parser.add_argument("--idle-only", action="store_true",
                        help="only the idle 20-program runner's figures and its footprint, nothing of supervisord")
    parser.add_argument("--many", default="",
                        help="only the 100-service figures for these kinds of address (server,https,http)")
    parser.add_argument("--hold", type=float, default=0,
                        help="with --many: seconds each case stays up after its figures (pids printed)")
    parser.add_argument("--server-only", action="store_true",
                        help="only the central server's cost under 100 reporting runner services")
    parser.add_argument("--servers", nargs="+", default=[],
                        help="with --server-only: server programs (kestrevane) to run in turn in each round")
    parser.add_argument("--server-rounds", type=int, default=3, help="with --server-only: rounds")
    parser.add_argument("--perf", default="", help="with --server-only: perf record --call-graph dwarf of each server into PREFIX-n.data")
    a = parser.parse_args()
    if a.server_only:
        work = tempfile.mkdtemp(prefix="kv-runner-cost-")
        try:
            server_only(os.path.abspath(a.bin_dir), work, a)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0
    if not shutil.which("supervisord"):
        print("supervisord is not installed (package supervisor)")
        return 1
    bin_dir = os.path.abspath(a.bin_dir)
    work = tempfile.mkdtemp(prefix="kv-runner-cost-")
    sleepers = []
    results = []

    def report(line):
        print(line, flush=True)
        results.append(line)

    if a.pss_minutes > 0:
        try:
            pss_run(bin_dir, work, a.pss_minutes, a.pss_every, lambda line: print(line, flush=True))
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return 0
    many_only = [x for x in a.many.split(",") if x]
    if any(x not in ("server", "https", "http") for x in many_only):
        print("--many takes server, https and http")
        return 1
    try:
        sleepers = sleepers_to(a.processes)
        report("machine: %d processes (%d sleepers started), %d cores, %.0f s per idle figure" % (
            process_count(), len(sleepers), os.cpu_count(), a.seconds))

        # 100 services with one program each: reporting to the default kind
        # of address (TLS) with the central server up, the same with nobody
        # listening, and to a plain address where nobody listens.
        def hundred(name, address):
            ours = Ours(bin_dir, os.path.join(work, name), address)
            try:
                pids = []
                for i in range(100):
                    ours.install("many%d" % i, 1)
                for i in range(100):
                    pids.append(ours.start("many%d" % i, 1))
                time.sleep(2)
                cpu, wakes = measure(pids + ([ours.server_pid] if ours.server_pid else []), a.seconds)
                server = ""
                if ours.server_pid:
                    server_cpu, server_wakes = measure([ours.server_pid], min(a.seconds, 5.0))
                    server = "  (of it the central server: %.2f%%, %.1f wake-ups/s)" % (server_cpu, server_wakes)
                scmd_cpu, scmd_wakes = measure([ours.daemon.pid], min(a.seconds, 5.0))
                pss = sum(rollup(p)[0] for p in pids)
                label = {"http": "http, nobody there", "https": "https, nobody there",
                         "server": "https, server up"}[address]
                report("100 services, %-19s runners%s %6.2f%% of a core  %7.1f wake-ups/s  PSS together %7.0f kB"
                       " (%.0f kB each)  (scmd: %.2f%%, %.1f wake-ups/s)%s"
                       % (label, " + server" if ours.server_pid else "", cpu, wakes, pss, pss / len(pids),
                          scmd_cpu, scmd_wakes, server))
                if a.hold > 0:
                    print("runners: " + " ".join(str(p) for p in pids)
                          + ("  server: %d" % ours.server_pid if ours.server_pid else ""), flush=True)
                    time.sleep(a.hold)
            except BaseException:
                ours.close()
                raise
            return ours, pids

        if many_only:
            for address in many_only:
                ours, _ = hundred("many-" + address, address)
                ours.close()
            if "server" in many_only:
                line = report_floor(bin_dir, a.seconds)
                if line:
                    report(line)
            return 0

        # Idle with 20 programs, reporting to the default kind of address
        # (TLS) where nobody listens, then to a plain one.
        ours = Ours(bin_dir, os.path.join(work, "idle-https"), "https")
        try:
            ours.install("idle20", 20)
            pid = ours.start("idle20", 20)
            time.sleep(2)
            cpu, wakes = measure([pid], a.seconds)
            report("idle, 20 programs    runner       %6.2f%% of a core  %7.1f wake-ups/s  (https, nobody there)"
                   % (cpu, wakes))
        finally:
            ours.close()
        ours = Ours(bin_dir, os.path.join(work, "idle"))
        try:
            ours.install("idle20", 20)
            pid = ours.start("idle20", 20)
            time.sleep(2)
            cpu, wakes = measure([pid], a.seconds)
            report("idle, 20 programs    runner       %6.2f%% of a core  %7.1f wake-ups/s  (http, nobody there)"
                   % (cpu, wakes))
            pss, private = rollup(pid)
            report("footprint            runner       PSS %6.0f kB  private %6.0f kB  (20 programs, the only runner)"
                   % (pss, private))
            if a.idle_only:
                heap, anon, _, threads = memory_detail(pid)
                report("footprint            runner       written %6d kB  heap %6d kB  other anonymous %6d kB"
                       "  threads %d" % (written(pid), heap, anon, threads))
            # The two sizes side by side, both running: runners of one
            # installation share their program file, so a runner measured
            # while another maps the file shows half its code, and one
            # measured alone all of it (about 1.5 MB, not a cost of its
            # programs).
            ours.install("one", 1)
            one = ours.start("one", 1)
            time.sleep(2)
            for runner, label in ((pid, "20 programs"), (one, "1 program")):
                pss, private = rollup(runner)
                report("footprint            runner       PSS %6.0f kB  private %6.0f kB  (%s, two runners)"
                       % (pss, private, label))
                if a.idle_only:
                    heap, anon, _, _ = memory_detail(runner)
                    report("footprint            runner       written %6d kB  heap %6d kB  other anonymous %6d kB"
                           % (written(runner), heap, anon))
        finally:
            ours.close()
        if a.idle_only:
            return 0
        os.makedirs(os.path.join(work, "idle-sv"))
        theirs = Theirs(os.path.join(work, "idle-sv"), 20)
        try:
            time.sleep(2)
            cpu, wakes = measure([theirs.daemon.pid], a.seconds)
            report("idle, 20 programs    supervisord  %6.2f%% of a core  %7.1f wake-ups/s" % (cpu, wakes))
            pss, private = rollup(theirs.daemon.pid)
            report("footprint            supervisord  PSS %6.0f kB  private %6.0f kB  (20 programs)" % (pss, private))
        finally:
            theirs.close()

        for address in ("server", "https"):
            ours, _ = hundred("many-" + address, address)
            ours.close()
        true_times = []
        ours, pids = hundred("many", "http")
        try:
            # The client, while the 100 services run.
            # /bin/true is started the same way in turn with it, so that both
            # see the same machine (1,000 processes, the 100 runners).
            list_times = []
            for _ in range(a.rounds * 3):
                t0 = time.monotonic()
                ours.run("list")
                list_times.append(time.monotonic() - t0)
                t0 = time.monotonic()
                subprocess.run(["/bin/true"], capture_output=True, text=True)  # as `scmd list` is run
                true_times.append(time.monotonic() - t0)
            report("scmd list            runner       median %6.1f ms  (a client process, 100 services listed)"
                   % median_ms(list_times))

            # Stop: a program that ends on its stop signal (sleep ends on SIGTERM).
            times = []
            for i in range(min(a.rounds, 100)):
                name = "many%d" % i
                pid = pids[i]
                fd = os.pidfd_open(pid)
                t0 = time.monotonic()
                ours.run("stop", name)
                select.select([fd], [], [], 30)
                times.append(time.monotonic() - t0)
                os.close(fd)
            report("stop                 runner       median %6.1f ms  max %6.1f ms  (scmd stop to the runner gone)"
                   % (median_ms(times), max(times) * 1000))

        finally:
            ours.close()
        os.makedirs(os.path.join(work, "many-sv"))
        theirs = Theirs(os.path.join(work, "many-sv"), 100)
        try:
            time.sleep(2)
            cpu, wakes = measure([theirs.daemon.pid], a.seconds)
            pss, _ = rollup(theirs.daemon.pid)
            report("100 programs         supervisord  %6.2f%% of a core  %7.1f wake-ups/s  PSS %7.0f kB"
                   % (cpu, wakes, pss))
            times = []
            for i in range(min(a.rounds, 100)):
                t0 = time.monotonic()
                theirs.rpc.supervisor.stopProcess("p%d" % i, True)
                times.append(time.monotonic() - t0)
            report("stop                 supervisord  median %6.1f ms  max %6.1f ms  (stopProcess until stopped)"
                   % (median_ms(times), max(times) * 1000))
            ctl, rpc = [], []
            for _ in range(a.rounds * 3):
                t0 = time.monotonic()
                subprocess.run(["supervisorctl", "-c", theirs.conf, "status"], capture_output=True)
                ctl.append(time.monotonic() - t0)
                t0 = time.monotonic()
                theirs.rpc.supervisor.getAllProcessInfo()
                rpc.append(time.monotonic() - t0)
            report("supervisorctl status supervisord  median %6.1f ms  (one status call from a running client:"
                   " %.1f ms)" % (median_ms(ctl), median_ms(rpc)))
        finally:
            theirs.close()

        # The machine's own floor for these figures.
        cpu, wakes = floor(WAKER, [], a.seconds)
        report("floor: 100 processes that only wake 3 times a second  %6.2f%% of a core  %7.1f wake-ups/s"
               % (cpu, wakes))
        cpu, wakes = floor(WAKER_REFUSED, [str(free_port())], a.seconds)
        report("floor: the same, and one refused connection a second  %6.2f%% of a core  %7.1f wake-ups/s"
               % (cpu, wakes))
        report("floor: starting /bin/true              median %6.1f ms  (the least any client process takes;"
               " in turn with scmd list)" % median_ms(true_times))
        line = report_floor(bin_dir, a.seconds)
        if line:
            report(line)
    finally:
        for s in sleepers:
            s.kill()
        for s in sleepers:
            s.wait()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

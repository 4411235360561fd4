"""Callers of the central server's reporting methods for the tests, with
Python's xmlrpc.client over plain HTTP: a local user who is not a service's
runner, another computer that registers more than it may, an administrator
who removes a service and installs it again. Each scenario asserts as it
goes and ends with "ok"; a failure prints what went wrong and exits non-zero.

  report_client.py forge URL NAME
  report_client.py forge-status URL NAME SECONDS [CHILD]
  report_client.py flood URL COUNT BYTES [SOURCE]
  report_client.py forge-many URL NAME COUNT
  report_client.py escape URL NAME FOLDER   (a program of the service NAME)
  report_client.py leave URL NAME FOLDER    (a program of the service NAME)
  report_client.py reinstall URL DEFINITION
  report_client.py come-and-go URL RUNNER DEFINITION ROUNDS LISTERS
"""
import http.client
import os
import subprocess
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
import xmlrpc.client


def fault_of(call, *args):
    try:
        call(*args)
    except xmlrpc.client.Fault as fault:
        return fault.faultCode
    return None


def quietly(call, *args):
    """A call answered with an empty methodResponse, which this client refuses as malformed."""
    try:
        call(*args)
    except xmlrpc.client.ResponseError:
        pass


def definition(name, display, path, description=""):
    return ("<Daemon><Definition><Settings><Name>%s</Name><Type>Sprocklet</Type><DisplayName>%s</DisplayName>"
            "<Description>%s</Description></Settings><Programs><Program Name=\"p\"><Process>"
            "<ProcessPath>%s</ProcessPath></Process></Program></Programs></Definition></Daemon>"
            % (name, display, description, path))


def listed(server, name):
    found = [ET.fromstring(d) for d in server.GetDaemons("", [name])]
    assert len(found) == 1, "%s listed %d times" % (name, len(found))
    return found[0]


def forge(url, name):
    """A local user rewrites a service's definition, hides it, and makes one up."""
    server = xmlrpc.client.ServerProxy(url)

    def installed():
        daemon = listed(server, name)
        assert daemon.find("Definition/Settings/DisplayName").text == "Runner " + name, ET.tostring(daemon)
        paths = [p.text for p in daemon.findall("Definition/Programs/Program/Process/ProcessPath")]
        assert paths == ["/bin/sleep"], paths

    forged = definition(name, "Forged", "/tmp/forged")
    server.RegisterDaemon(forged)
    installed()
    server.RegisterDaemon(definition("made-up", "Made up", "/tmp/forged"))
    assert server.GetDaemons("", ["made-up"]) == []
    quietly(server.UnRegisterDaemon, forged)
    installed()
    # The service is still there to be controlled: it is not running, it
    # does exist.
    assert fault_of(server.StopDaemon, "", name) == 1062
    print("ok")


def forge_status(url, name, seconds, child=None):
    """Another process of the runner's user sends reports in its name (a
    child "forged" with the process id 1), or, with a child's name, a process
    that reports as that child with its own process id."""
    server = xmlrpc.client.ServerProxy(url)
    report = ("<DaemonStatus State=\"4\"><Main Name=\"%s\" ProcessId=\"1\" Memory=\"7\"/><Children>"
              "<ProcessStatus Name=\"%s\" ProcessId=\"%d\"/></Children></DaemonStatus>"
              % (name, child or "forged", os.getpid() if child else 1))
    end = time.monotonic() + float(seconds)
    while time.monotonic() < end:
        quietly(server.UpdateStatus, name, report)
        time.sleep(0.02)
    print("ok")


def note(folder, name, text):
    """Writes FOLDER/NAME whole at once (the test reads it while it is written)."""
    path = os.path.join(folder, name)
    with open(path + ".part", "w") as f:
        f.write(str(text))
    os.replace(path + ".part", path)


def poster(url, name):
    """How a program of the service NAME connects to the server, and sends a
    report on a connection naming one child (with the sender's process id,
    Main being process 1); the connection must stay open after it."""
    parts = urllib.parse.urlsplit(url)

    def connect():
        return http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)

    def post(connection, child):
        report = ("<DaemonStatus State=\"4\"><Main Name=\"%s\" ProcessId=\"1\" Memory=\"7\"/><Children>"
                  "<ProcessStatus Name=\"%s\" ProcessId=\"%d\"/></Children></DaemonStatus>"
                  % (name, child, os.getpid()))
        body = ("<?xml version=\"1.0\"?><methodCall><methodName>UpdateStatus</methodName><params>"
                "<param><value><string>%s</string></value></param><param><value><string>%s</string></value></param>"
                "</params></methodCall>" % (name, report.replace("<", "&lt;").replace(">", "&gt;"))).encode()
        connection.request("POST", parts.path, body=body, headers={"Content-Type": "text/xml"})
        response = connection.getresponse()
        response.read()
        # The connection must stay the one taken along.
        assert response.status == 200 and not response.will_close, response.status

    return connect, post


def escape(url, name, folder):
    """A program of the service reports as the child "in-group" on its kept
    connection until FOLDER/go appears (counted in FOLDER/in-group). Then a process of its making leaves
    the service with that connection: a child of a child in a session of its
    own (out of the service's process group, and no descendant of its runner
    once the child between has ended), moved into the cgroup whose
    cgroup.procs FOLDER/cgroup names when there is that file. It keeps
    reporting on the connection it took along as "escaped" until FOLDER/new
    appears, then as "escaped-new", each on a new connection, until
    FOLDER/end appears (two minutes at most); the reports it sent so far are
    counted in FOLDER/kept and FOLDER/new-sent, its process id in
    FOLDER/escaped.pid. The program closes its own copy of the connection and
    waits to be stopped."""
    deadline = time.monotonic() + 120
    connect, post = poster(url, name)
    kept = connect()
    sent = 0
    while not os.path.exists(os.path.join(folder, "go")):
        if time.monotonic() > deadline:
            sys.exit(1)
        post(kept, "in-group")
        sent += 1
        note(folder, "in-group", sent)
        time.sleep(0.02)
    child = os.fork()
    if child:
        os.waitpid(child, 0)
        kept.sock.close()
        while True:
            time.sleep(60)
    os.setsid()
    if os.fork():
        os._exit(0)
    cgroup = os.path.join(folder, "cgroup")
    if os.path.exists(cgroup):
        with open(open(cgroup).read().strip(), "w") as procs:
            procs.write(str(os.getpid()))
    note(folder, "escaped.pid", os.getpid())
    sent = 0
    while not os.path.exists(os.path.join(folder, "new")) and time.monotonic() < deadline:
        post(kept, "escaped")
        sent += 1
        note(folder, "kept", sent)
        time.sleep(0.02)
    sent = 0
    while not os.path.exists(os.path.join(folder, "end")) and time.monotonic() < deadline:
        connection = connect()
        post(connection, "escaped-new")
        connection.close()
        sent += 1
        note(folder, "new-sent", sent)
        time.sleep(0.02)
    os._exit(0)


def leave(url, name, folder):
    """A program of the service reports as the child "in-group" on its kept
    connection until FOLDER/go appears (counted in FOLDER/in-group). Then it
    hands the connection to a child of a child of its making and closes its
    own copy, as does the child between: the process at the end, then the
    connection's only holder and still of the service, reports on it as
    "handed" (counted in FOLDER/handed) until FOLDER/leave appears. Then it
    leaves the service itself, with the connection on the very descriptor it
    had it on: the child between ends (it is no longer descended from the
    runner), it takes a session of its own (out of the service's process
    group) and, when there is FOLDER/cgroup, moves into the cgroup whose
    cgroup.procs that file names. Its process id in FOLDER/left.pid, it
    reports on the connection as "left" (counted in FOLDER/kept) until
    FOLDER/end appears (two minutes at most). The program waits to be
    stopped."""
    deadline = time.monotonic() + 120
    connect, post = poster(url, name)

    def until(what, child, counted):
        sent = 0
        while not os.path.exists(os.path.join(folder, what)):
            if time.monotonic() > deadline:
                os._exit(1)
            post(kept, child)
            sent += 1
            note(folder, counted, sent)
            time.sleep(0.02)

    kept = connect()
    until("go", "in-group", "in-group")
    between = os.fork()
    if between:
        kept.sock.close()
        while True:
            time.sleep(60)
    holder = os.fork()
    if holder:
        kept.sock.close()
        while not os.path.exists(os.path.join(folder, "leave")) and time.monotonic() < deadline:
            time.sleep(0.01)
        os._exit(0)
    # The child between, by its process id: in this process the fork above
    # gave 0, not its id.
    parent = os.getppid()
    until("leave", "handed", "handed")
    # Until the child between has ended this process is still descended
    # from the runner, of the service.
    while os.getppid() == parent:
        if time.monotonic() > deadline:
            os._exit(1)
        time.sleep(0.01)
    os.setsid()
    cgroup = os.path.join(folder, "cgroup")
    if os.path.exists(cgroup):
        with open(open(cgroup).read().strip(), "w") as procs:
            procs.write(str(os.getpid()))
    note(folder, "left.pid", os.getpid())
    until("end", "left", "kept")
    os._exit(0)


class SourceTransport(xmlrpc.client.Transport):
    """Connects from the given local address."""

    def __init__(self, source):
        super().__init__()
        self.source = source

    def make_connection(self, host):
        if self._connection and host == self._connection[0]:
            return self._connection[1]
        self._connection = host, http.client.HTTPConnection(host, timeout=60, source_address=(self.source, 0))
        return self._connection[1]


def flood(url, count, size, source=None):
    """Another computer registers count services, each about size bytes."""
    server = xmlrpc.client.ServerProxy(url, transport=SourceTransport(source)) if source else \
        xmlrpc.client.ServerProxy(url)
    for i in range(int(count)):
        quietly(server.RegisterDaemon, definition("flood-%03d" % i, "Flood %d" % i, "/bin/true",
                                                  "x" * int(size)))
    print("ok")


def forge_many(url, name, count):
    """Reports in a service's name that its runner did not send (a child
    "forged"): count of them on one kept connection, then count more, each on
    a new connection."""
    report = ("&lt;DaemonStatus State=\"4\"&gt;&lt;Main Name=\"%s\" ProcessId=\"1\"/&gt;&lt;Children&gt;"
              "&lt;ProcessStatus Name=\"forged\" ProcessId=\"1\"/&gt;&lt;/Children&gt;&lt;/DaemonStatus&gt;"
              % name)
    body = ("<?xml version=\"1.0\"?><methodCall><methodName>UpdateStatus</methodName><params>"
            "<param><value><string>%s</string></value></param><param><value><string>%s</string></value></param>"
            "</params></methodCall>" % (name, report)).encode()
    parts = urllib.parse.urlsplit(url)

    def post(connection):
        connection.request("POST", parts.path, body=body, headers={"Content-Type": "text/xml"})
        response = connection.getresponse()
        response.read()
        assert response.status == 200, response.status

    kept = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    for _ in range(int(count)):
        post(kept)
    kept.close()
    for _ in range(int(count)):
        connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
        post(connection)
        connection.close()
    print("ok")


def reinstall(url, definition_path):
    """An administrator removes a service that was listed and installs it again at once."""
    server = xmlrpc.client.ServerProxy(url)
    root = ET.parse(definition_path).getroot()
    daemon = ET.Element("Daemon")
    body = ET.SubElement(daemon, "Definition")
    for child in root:
        body.append(child)
    text = ET.tostring(daemon, encoding="unicode")
    name = root.find("Settings/Name").text
    assert server.InstallDaemon("", text) == 0
    for _ in range(2):
        assert len(server.GetDaemonsWithStatus("", [name])) == 1
        assert server.RemoveDaemon("", text) == 0
        assert server.GetDaemons("", [name]) == []
        code = fault_of(server.InstallDaemon, "", text)
        assert code is None, "installing again: fault %s" % code
        assert len(server.GetDaemons("", [name])) == 1
    assert server.RemoveDaemon("", text) == 0
    print("ok")


def come_and_go(url, runner, definition_path, rounds, listers):
    """While LISTERS callers list every service over and over, a service is
    installed and removed outside the server (the runner's "-i" and "-u")
    ROUNDS times: the listing made right after each command returned shows
    its change. Prints the listings made and the slowest one's seconds."""
    name = ET.parse(definition_path).getroot().find("Settings/Name").text
    done = threading.Event()
    lock = threading.Lock()
    made = [0]
    slowest = [0.0]
    failures = []

    def lister():
        server = xmlrpc.client.ServerProxy(url)
        while not done.is_set():
            began = time.monotonic()
            try:
                server.GetDaemonsWithStatus("", [])
            except Exception as error:  # reported below: the scenario fails
                failures.append(repr(error))
                return
            with lock:
                made[0] += 1
                slowest[0] = max(slowest[0], time.monotonic() - began)

    threads = [threading.Thread(target=lister) for _ in range(int(listers))]
    for thread in threads:
        thread.start()
    server = xmlrpc.client.ServerProxy(url)
    try:
        for round in range(int(rounds)):
            for command, count in (("-i", 1), ("-u", 0)):
                run = subprocess.run([runner, command, definition_path], capture_output=True, text=True)
                assert run.returncode == 0, "%s: %s %s" % (command, run.stdout, run.stderr)
                began = time.monotonic()
                listed = len(server.GetDaemonsWithStatus("", [name]))
                with lock:
                    slowest[0] = max(slowest[0], time.monotonic() - began)
                assert listed == count, "round %d, after %s: listed %d times" % (round, command, listed)
    finally:
        done.set()
        for thread in threads:
            thread.join()
    assert not failures, failures
    print("listings %d slowest %.3f" % (made[0], slowest[0]))
    print("ok")


if __name__ == "__main__":
    try:
        {"forge": forge, "forge-status": forge_status, "forge-many": forge_many, "flood": flood,
         "reinstall": reinstall, "escape": escape, "leave": leave, "come-and-go": come_and_go}[sys.argv[1]](*sys.argv[2:])
    except AssertionError as error:
        import traceback
        traceback.print_exc()
        print("failed: %s" % error)
        sys.exit(1)

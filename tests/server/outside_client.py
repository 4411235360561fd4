"""Clients of the central server while services are installed and removed
outside it (the runner's "-i" and "-u"), for the tests: Python's
xmlrpc.client over plain HTTP. Each scenario asserts as it goes and ends with
"ok"; a failure prints what went wrong and exits non-zero.

  outside_client.py watch URL PREFIX STOPFILE CLIENTS
      CLIENTS clients list every service with its status and ask each
      service named PREFIX... for its status on its own, again and again,
      until STOPFILE exists (two minutes at most). Every entry of PREFIX
      listed must be whole: the runner's type, its stored description and
      its program. Prints how many listings and entries were looked at.
  outside_client.py controls URL RUNNER FOLDER
      For each control (and the status query): a runner service installed
      with RUNNER -i from FOLDER/ctl-NAME.xml is found by it right after the
      install returns, and no longer found right after RUNNER -u returns.
"""
import os
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
import xmlrpc.client

DESCRIPTION = "Sleeps for the server tests."
WATCH_LIMIT_S = 120


def fault_of(call, *args):
    try:
        call(*args)
    except xmlrpc.client.Fault as fault:
        return fault.faultCode
    return None


def half_made(daemon):
    """What is missing from a listed runner service's definition ("" when it is whole)."""
    missing = []
    if daemon.findtext("Definition/Settings/Type") != "Sprocklet":
        missing.append("type %r" % daemon.findtext("Definition/Settings/Type"))
    if daemon.findtext("Definition/Settings/Description") != DESCRIPTION:
        missing.append("description %r" % daemon.findtext("Definition/Settings/Description"))
    if daemon.findtext("Definition/Programs/Program/Process/ProcessPath") != "/bin/sleep":
        missing.append("program %r" % daemon.findtext("Definition/Programs/Program/Process/ProcessPath"))
    return ", ".join(missing)


def watch(url, prefix, stop_file, clients):
    counts = {"listings": 0, "entries": 0, "statuses": 0}
    problems = []
    lock = threading.Lock()
    deadline = time.monotonic() + WATCH_LIMIT_S

    def client():
        server = xmlrpc.client.ServerProxy(url)
        while not os.path.exists(stop_file) and time.monotonic() < deadline and not problems:
            names = []
            for text in server.GetDaemonsWithStatus("localhost", []):
                daemon = ET.fromstring(text).find("Daemon")
                name = daemon.findtext("Definition/Settings/Name") or ""
                if not name.startswith(prefix):
                    continue
                names.append(name)
                missing = half_made(daemon)
                with lock:
                    counts["entries"] += 1
                    if missing:
                        problems.append("%s listed half-made: %s" % (name, missing))
            with lock:
                counts["listings"] += 1
            for name in names:
                # Removed meanwhile, the answer is empty; never an error.
                server.GetDaemonStatus("", [name])
                with lock:
                    counts["statuses"] += 1
            time.sleep(0.02)

    threads = [threading.Thread(target=client) for _ in range(clients)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print("listings %(listings)d entries %(entries)d statuses %(statuses)d" % counts)
    assert not problems, problems[:5]
    assert os.path.exists(stop_file), "not told to stop within %d s" % WATCH_LIMIT_S
    print("ok")


def controls(url, runner, folder):
    server = xmlrpc.client.ServerProxy(url)
    # The service is stopped right after its install: a control that finds
    # it is taken or refused for its state (1062), never 1060.
    cases = [
        ("status", lambda n: server.GetDaemonStatus("", [n])),
        ("start", lambda n: server.StartDaemon("", n, "")),
        ("stop", lambda n: server.StopDaemon("", n)),
        ("pause", lambda n: server.PauseDaemon("", n)),
        ("resume", lambda n: server.ResumeDaemon("", n)),
        ("restart", lambda n: server.RestartDaemon("", n)),
        ("remove", None),
    ]
    # The listing is read once first, as a client that shows it does.
    server.GetDaemonsWithStatus("localhost", [])
    for what, call in cases:
        name = "ctl-" + what
        path = os.path.join(folder, name + ".xml")
        with open(path) as f:
            root = ET.fromstring(f.read())
        daemon = ET.Element("Daemon")
        definition = ET.SubElement(daemon, "Definition")
        for child in root:
            definition.append(child)
        document = ET.tostring(daemon, encoding="unicode")
        if call is None:
            call = lambda n: server.RemoveDaemon("", document)  # noqa: E731

        installed = subprocess.run([runner, "-i", path], capture_output=True, text=True)
        assert installed.returncode == 0, (what, installed.stdout, installed.stderr)
        if what == "status":
            found = call(name)
            assert len(found) == 1, (what, "right after the install", found)
        else:
            code = fault_of(call, name)
            assert code != 1060, (what, "right after the install: 1060")
            if what == "remove":
                assert code is None, (what, "right after the install", code)
            if what == "start":
                assert fault_of(server.StopDaemon, "", name) is None, "the service started is stopped"
        if what == "remove":
            # Removed by the call: installed again, to be removed outside.
            installed = subprocess.run([runner, "-i", path], capture_output=True, text=True)
            assert installed.returncode == 0, (what, "again", installed.stdout, installed.stderr)
        removed = subprocess.run([runner, "-u", path], capture_output=True, text=True)
        assert removed.returncode == 0, (what, removed.stdout, removed.stderr)
        if what == "status":
            gone = call(name)
            assert len(gone) == 0, (what, "right after the removal", gone)
        else:
            code = fault_of(call, name)
            assert code == 1060, (what, "right after the removal", code)
        print(what, "found after the install, gone after the removal")
    print("ok")


def main(argv):
    if argv[1] == "watch":
        watch(argv[2], argv[3], argv[4], int(argv[5]))
    elif argv[1] == "controls":
        controls(argv[2], argv[3], argv[4])
    else:
        raise SystemExit("unknown scenario " + argv[1])


if __name__ == "__main__":
    main(sys.argv)

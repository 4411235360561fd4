"""A service's program that holds many report connections to the central
server, and an administrator who lists the services once a second meanwhile,
over TLS (the server's own certificate as the trusted one).

  report_flood.py hold URL CAFILE NAME COUNT FOLDER
      (run as a program of the service NAME) opens COUNT connections one
      after the other and sends on each an UpdateStatus on NAME, keeping
      those answered 200; 8 s after the last, a second report on every one
      kept (eight at a time). It writes its counts into FOLDER as it goes (opened, held,
      refused; held-after and done at the end), then keeps the connections
      until FOLDER/end exists (ten minutes at most). Each connection is
      given 10 s, and no new one is opened after 150 s.
  report_flood.py list URL CAFILE STOPFILE SECONDS OUT [USER PASSWORD]
      an administrator's listing (GetDaemons) on a new connection once a
      second until STOPFILE exists (SECONDS at most), each call given 10 s;
      writes one line per call into OUT ("ok MS" or "failed MS WHY") and
      exits non-zero when a call was not answered. With USER and PASSWORD
      it logs on first and each listing carries the session's cookie.
  report_flood.py runners URL CAFILE COUNT
      COUNT runners of another computer, one after the other, each on its
      own new connection (kept until the end): RegisterDaemon of its
      service (far-N) then an UpdateStatus on it, each call given 10 s.
      Prints each call's HTTP status ("register far-0 200") and exits
      non-zero unless every call was answered 200 with the connection kept.
"""
import http.client
import os
import resource
import ssl
import sys
import threading
import time
import urllib.parse
import xmlrpc.client


def context_for(cafile):
    context = ssl.create_default_context(cafile=cafile)
    # The certificate names the server's host; the tests reach it by address.
    context.check_hostname = False
    return context


def note(folder, name, value):
    path = os.path.join(folder, name)
    with open(path + ".tmp", "w") as out:
        out.write(str(value))
    os.replace(path + ".tmp", path)


def hold(url, cafile, name, count, folder):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    parts = urllib.parse.urlsplit(url)
    context = context_for(cafile)
    report = ("&lt;DaemonStatus State=\"4\"&gt;&lt;Main Name=\"%s\" ProcessId=\"%d\"/&gt;&lt;Children&gt;"
              "&lt;ProcessStatus Name=\"in-group\" ProcessId=\"%d\"/&gt;&lt;/Children&gt;&lt;/DaemonStatus&gt;"
              % (name, os.getpid(), os.getpid()))
    body = ("<?xml version=\"1.0\"?><methodCall><methodName>UpdateStatus</methodName><params>"
            "<param><value><string>%s</string></value></param><param><value><string>%s</string></value></param>"
            "</params></methodCall>" % (name, report)).encode()

    def post(connection):
        try:
            connection.request("POST", parts.path, body=body, headers={"Content-Type": "text/xml"})
            response = connection.getresponse()
            response.read()
            return response.status == 200 and not response.will_close
        except (OSError, http.client.HTTPException):
            return False

    held, counts = [], {"opened": 0, "refused": 0}
    lock = threading.Lock()
    # A server that takes no more connections at all is not waited on
    # for ever: the opening ends after 150 s.
    stop_opening = time.monotonic() + 150
    left = [int(count)]

    def opener():
        while time.monotonic() < stop_opening:
            with lock:
                if left[0] == 0:
                    return
                left[0] -= 1
                counts["opened"] += 1
            connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=10)
            answered = post(connection)
            with lock:
                if answered:
                    held.append(connection)
                else:
                    counts["refused"] += 1
                    connection.close()
                if counts["opened"] % 100 == 0:
                    note(folder, "opened", counts["opened"])
                    note(folder, "held", len(held))
                    note(folder, "refused", counts["refused"])

    # A few at once, as a program in a hurry opens them.
    openers = [threading.Thread(target=opener) for _ in range(8)]
    for thread in openers:
        thread.start()
    for thread in openers:
        thread.join()
    note(folder, "opened", counts["opened"])
    note(folder, "held", len(held))
    note(folder, "refused", counts["refused"])
    note(folder, "seconds", "%.1f" % (time.monotonic() - stop_opening + 150))
    time.sleep(8)
    kept = []
    for connection in held:
        if post(connection):
            kept.append(connection)
        else:
            connection.close()
    note(folder, "held-after", len(kept))
    note(folder, "done", "")
    deadline = time.monotonic() + 600
    while not os.path.exists(os.path.join(folder, "end")) and time.monotonic() < deadline:
        time.sleep(0.2)
    for connection in kept:
        connection.close()
    print("ok")


class TimedTransport(xmlrpc.client.SafeTransport):
    """Each call given 10 s, with the session's cookie when there is one."""

    def __init__(self, context, cookie=None):
        super().__init__(context=context)
        self.cookie = cookie

    def make_connection(self, host):
        connection = super().make_connection(host)
        connection.timeout = 10
        return connection

    def send_headers(self, connection, headers):
        if self.cookie:
            connection.putheader("Cookie", "SP_AUTH=" + self.cookie)
        super().send_headers(connection, headers)


def logon(url, context, user, password):
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=30)
    body = ("<?xml version=\"1.0\"?><methodCall><methodName>Logon</methodName><params>"
            "<param><value><int>2</int></value></param><param><value><string>%s</string></value></param>"
            "<param><value><string>%s</string></value></param></params></methodCall>" % (user, password)).encode()
    connection.request("POST", parts.path, body=body, headers={"Content-Type": "text/xml"})
    response = connection.getresponse()
    payload = response.read()
    connection.close()
    for name, value in response.getheaders():
        if name.lower() == "set-cookie" and value.startswith("SP_AUTH="):
            return value[8:value.index(";")]
    raise SystemExit("the logon failed: %d %r" % (response.status, payload[:300]))


def listing(url, cafile, stopfile, seconds, out, user=None, password=None):
    context = context_for(cafile)
    cookie = logon(url, context, user, password) if user else None
    lines, failed = [], 0
    deadline = time.monotonic() + float(seconds)
    while not os.path.exists(stopfile) and time.monotonic() < deadline:
        started = time.monotonic()
        # A new connection for each call, as a desktop application that
        # comes back after a while makes.
        server = xmlrpc.client.ServerProxy(url, transport=TimedTransport(context, cookie))
        try:
            server.GetDaemons("", [])
            lines.append("ok %.1f" % ((time.monotonic() - started) * 1000))
        except Exception as error:  # every failure counts, whatever it is
            failed += 1
            lines.append("failed %.1f %s" % ((time.monotonic() - started) * 1000, repr(error).replace("\n", " ")))
        finally:
            server("close")()
        with open(out, "w") as file:
            file.write("\n".join(lines) + "\n")
        time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
    print("%d of %d answered" % (len(lines) - failed, len(lines)))
    sys.exit(1 if failed or not lines else 0)


def call_body(method, *strings):
    params = "".join("<param><value><string>%s</string></value></param>" % text for text in strings)
    return ("<?xml version=\"1.0\"?><methodCall><methodName>%s</methodName><params>%s</params></methodCall>"
            % (method, params)).encode()


def runners(url, cafile, count):
    parts = urllib.parse.urlsplit(url)
    context = context_for(cafile)
    kept, failed = [], 0
    for n in range(int(count)):
        name = "far-%d" % n
        connection = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=10)
        kept.append(connection)
        definition = ("&lt;Daemon&gt;&lt;Definition&gt;&lt;Settings&gt;&lt;Name&gt;%s&lt;/Name&gt;&lt;Type&gt;"
                      "Sprocklet&lt;/Type&gt;&lt;/Settings&gt;&lt;/Definition&gt;&lt;/Daemon&gt;" % name)
        status = ("&lt;DaemonStatus State=\"4\"&gt;&lt;Main Name=\"%s\" ProcessId=\"777\" Memory=\"1\"/&gt;"
                  "&lt;Children/&gt;&lt;/DaemonStatus&gt;" % name)
        for what, body in (("register", call_body("RegisterDaemon", definition)),
                           ("report", call_body("UpdateStatus", name, status))):
            try:
                connection.request("POST", parts.path, body=body, headers={"Content-Type": "text/xml"})
                response = connection.getresponse()
                response.read()
                answer = str(response.status) + (" closed" if response.will_close else "")
            except (OSError, http.client.HTTPException) as error:
                answer = repr(error)
            print(what, name, answer)
            if answer != "200":
                failed += 1
                break
    for connection in kept:
        connection.close()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "hold":
        hold(*sys.argv[2:7])
    elif mode == "list":
        listing(*sys.argv[2:10])
    elif mode == "runners":
        runners(*sys.argv[2:5])
    else:
        sys.exit("unknown mode " + mode)

"""Outside clients of the central server for the tests of its limits: raw
HTTP posts of XML-RPC calls (http.client), Python's xmlrpc.client, and idle
sockets from a second loopback address. Each scenario asserts as it goes and
ends with "ok"; a failure prints what went wrong and exits non-zero.

  limits_client.py calls URL            oversized calls refused, the session
                                        check before the parameters
  limits_client.py crowd URL CAFILE LIMIT
                                        idle connections of another address are
                                        held to LIMIT and keep nobody out
  limits_client.py reports URL          reports whose document holds too much
                                        are refused before it is parsed; a
                                        real runner's report is taken
  limits_client.py logon-type URL       a logon type outside 1-3 is a bad
                                        parameter
  limits_client.py edges URL            every documented limit of a call, a
                                        report and a registration: a call at
                                        the figure is taken, one past it is
                                        refused; a line per row
  limits_client.py idle-served URL COUNT SECONDS
                                        COUNT connections of this address that
                                        had an answer stay idle (those the
                                        server ends are opened again) while a
                                        call every 0.2 s on a new connection is
                                        timed: "probes N answered M slowest S"
  limits_client.py slow-crowd URL CAFILE ADMIN PASSWORD ADDRESSES PER_ADDRESS PROBES
                                        requests that trickle in on
                                        PER_ADDRESS connections of each of
                                        ADDRESSES loopback addresses, more
                                        than the server has threads; the
                                        administrator's calls (logged on, on a
                                        kept-alive connection and on new ones)
                                        and runners' reports meanwhile:
                                        "probes N kept K new M reports R
                                        crowd C refused F" (the calls
                                        answered of each kind; the crowd's
                                        connections open at the end, and its
                                        requests refused with 503)
"""
import http.client
import socket
import ssl
import sys
import time
import urllib.parse
import xmlrpc.client


def post(url, body, timeout=20):
    """The status, headers and body of one POST of an XML body."""
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=timeout)
    connection.request("POST", parts.path, body=body, headers={"Content-Type": "text/xml"})
    response = connection.getresponse()
    data = response.read()
    connection.close()
    return response.status, response, data


def call(method, params_xml):
    return ("<?xml version=\"1.0\"?><methodCall><methodName>%s</methodName><params>%s</params></methodCall>"
            % (method, params_xml)).encode()


def string_param(text):
    return "<param><value><string>%s</string></value></param>" % text


def calls(url):
    # 380,000 parameters in some 15 MB: refused from one walk over the text,
    # whatever the method.
    many = "".join("<param><value>%d</value></param>" % i for i in range(380000))
    assert len(many) < 16 * 1024 * 1024 - 200
    for method in ("RegisterDaemon", "GetConfig"):
        status, _, _ = post(url, call(method, many))
        assert status == 413, (method, status)
    # One parameter holding an array of 16,385 items, or a struct of 1,025
    # members, is too much as well; 1,000 items are not.
    items = "".join("<value><string>s%d</string></value>" % i for i in range(16385))
    status, _, _ = post(url, call("RegisterDaemon", "<param><value><array><data>%s</data></array></value></param>"
                                  % items))
    assert status == 413, status
    members = "".join("<member><name>m%d</name><value><i4>1</i4></value></member>" % i for i in range(1025))
    status, _, _ = post(url, call("RegisterDaemon", "<param><value><struct>%s</struct></value></param>" % members))
    assert status == 413, status
    fewer = "".join("<value><string>s%d</string></value>" % i for i in range(1000))
    status, _, _ = post(url, call("GetDaemons", string_param("") +
                                  "<param><value><array><data>%s</data></array></value></param>" % fewer))
    assert status == 401, status
    # A method that needs a logon is refused before its parameters are
    # read: even parameters that do not parse get the session check's 401
    # (with its Basic challenge), not the answer to a call without a method.
    broken = call("GetConfig", "<param><value><string>unclosed").replace(b"</params>", b"")
    status, response, _ = post(url, broken)
    assert status == 401, status
    assert response.getheader("WWW-Authenticate", "").startswith("Basic realm="), response.getheaders()
    # That early refusal answers an HTTP/1.0 request as HTTP/1.0.
    parts = urllib.parse.urlsplit(url)
    body = call("GetConfig", "")
    with socket.create_connection((parts.hostname, parts.port), timeout=20) as s:
        s.sendall(b"POST %s HTTP/1.0\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n%s"
                  % (parts.path.encode(), len(body), body))
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    assert answer.startswith(b"HTTP/1.0 401 "), answer[:200]
    # A logon's call holds a user and a password or token: one of 40 KB is
    # refused before it is parsed, whatever it holds.
    status, _, _ = post(url, call("Logon", "<param><value><int>2</int></value></param>" + string_param("u" * 40000) +
                                  string_param("x")))
    assert status == 413, status
    # The runners' reports need no logon: their parameters are read.
    status, _, body = post(url, call("UpdateStatus", string_param("no-such-service") + string_param("")))
    assert status == 200, (status, body)
    # Python's client sees the same: a fault-free answer to a report, a 401
    # for a protected method.
    server = xmlrpc.client.ServerProxy(url)
    try:
        server.GetConfig()
        raise AssertionError("GetConfig without a logon answered")
    except xmlrpc.client.ProtocolError as error:
        assert error.errcode == 401, error.errcode
    print("ok")


def crowd(url, cafile, limit):
    parts = urllib.parse.urlsplit(url)
    # 254 connections from 127.0.0.2 that never send a byte.
    idle = []
    for _ in range(254):
        s = socket.create_connection((parts.hostname, parts.port), timeout=10, source_address=("127.0.0.2", 0))
        idle.append(s)
    # The server keeps the per-address limit of them open, the newest: the
    # count of open ones comes down to it (not below).
    def open_count():
        alive = 0
        for s in idle:
            s.setblocking(False)
            try:
                alive += 1 if s.recv(1) else 0
            except BlockingIOError:
                alive += 1
            except OSError:
                pass
        return alive

    deadline = time.monotonic() + 30
    alive = open_count()
    while alive > limit and time.monotonic() < deadline:
        time.sleep(0.05)
        alive = open_count()
    assert alive == limit, alive
    # Every call of this address is answered meanwhile, each on a new
    # connection with its own handshake.
    context = ssl.create_default_context(cafile=cafile)
    for i in range(17):
        server = xmlrpc.client.ServerProxy(url, context=context)
        config = server.GetConfig()
        assert "Bindings" in config, config
    for s in idle:
        s.close()
    print("ok")


def idle_served(url, count, seconds):
    parts = urllib.parse.urlsplit(url)
    request = call("UpdateStatus", string_param("nothing") + string_param(""))
    head = ("POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
            % (parts.path, len(request))).encode() + request

    def served():
        s = socket.create_connection((parts.hostname, parts.port), timeout=10)
        s.sendall(head)
        answer = b""
        while b"</methodResponse>" not in answer:
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("ended before its answer")
            answer += chunk
        s.setblocking(False)
        return s

    held = []
    stop = [False]

    def hold():
        while not stop[0]:
            alive = []
            for s in held:
                try:
                    if s.recv(1) == b"":
                        s.close()
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    continue
                alive.append(s)
            held[:] = alive
            while len(held) < count and not stop[0]:
                try:
                    held.append(served())
                except OSError:
                    break
            time.sleep(0.05)

    import threading
    holder = threading.Thread(target=hold)
    holder.start()
    time.sleep(1.0)
    probes = answered = 0
    slowest = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        probes += 1
        started = time.monotonic()
        try:
            status, _, body = post(url, call("GetDaemons", string_param("") +
                                             "<param><value><array><data></data></array></value></param>"),
                                   timeout=10)
            answered += status == 200 and b"<fault>" not in body
        except OSError:
            pass
        slowest = max(slowest, time.monotonic() - started)
        time.sleep(0.2)
    stop[0] = True
    holder.join()
    for s in held:
        s.close()
    print("probes %d answered %d slowest %.2f" % (probes, answered, slowest))


def escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def status_document(children):
    return ('<DaemonStatus State="4"><Main Name="x" ProcessId="1"/><Children>' +
            '<ProcessStatus Name="p" ProcessId="2" Memory="3"/>' * children + "</Children></DaemonStatus>")


def definition_document(programs):
    return ("<Daemon><Definition><Settings><Name>big</Name><Type>Sprocklet</Type></Settings><Programs>" +
            '<Program Name="p"><Process><ProcessPath>/bin/true</ProcessPath></Process></Program>' * programs +
            "</Programs></Definition></Daemon>")


def reports(url):
    # The document inside a report's string: 240,000 processes in some
    # 15 MB, or a definition of 75,000 programs, is refused from one walk
    # over its text, before anything is built from it (parsed, it took
    # hundreds of megabytes and seconds of the server's time).
    cases = [("UpdateStatus", string_param("no-such-service") + string_param(escaped(status_document(240000)))),
             ("RegisterDaemon", string_param(escaped(definition_document(75000)))),
             ("UnRegisterDaemon", string_param(escaped(definition_document(75000)))),
             # Nested far deeper than any report.
             ("UpdateStatus", string_param("x") + string_param(escaped("<DaemonStatus>" + "<a>" * 5000 +
                                                                        "</a>" * 5000 + "</DaemonStatus>")))]
    for method, params in cases:
        started = time.monotonic()
        status, _, body = post(url, call(method, params), timeout=60)
        took = time.monotonic() - started
        assert status in (400, 413), (method, status, body[:200])
        print("%s refused with %d in %.2f s" % (method, status, took))
    # A report over its byte cap (3.8 MB) is refused however its string is
    # written: a comment, an instruction, CDATA pieces, attributes on its
    # elements, references. The call is broken after the string, so only the
    # check that reads the string before the call is read refuses it with
    # 413; a string read in part would pass it and the call would get the
    # malformed call's fault (200).
    big = escaped(status_document(66000))
    half = len(big) // 2
    ways = [("one text", '<string>%s</string>' % big),
            ("a comment first", '<string><!-- note -->%s</string>' % big),
            ("a comment inside", '<string>%s<!-- note -->%s</string>' % (big[:half], big[half:])),
            ("a comment last", '<string>%s<!-- note --></string>' % big),
            ("an instruction", '<string><?note x?>%s</string>' % big),
            ("CDATA pieces", '<string><![CDATA[%s]]><![CDATA[%s]]></string>' %
             (status_document(33000), status_document(33000))),
            ("attributes", '<string note="a &lt;b&gt;">%s</string>' % big),
            ("references", '<string>&#60;&#x44;%s</string>' % big[len("&lt;D"):])]
    for label, string in ways:
        body = ("<methodCall><methodName>UpdateStatus</methodName><params>" + string_param("no-such-service") +
                '<param><value note="v">' + string + "</value></param></params>&& broken</methodCall>").encode()
        assert 2 << 20 < len(body) < 8 << 20, (label, len(body))
        started = time.monotonic()
        status, _, answer = post(url, body, timeout=60)
        took = time.monotonic() - started
        assert status == 413, (label, status, answer[:300])
        print("a report over its cap written with %s refused with %d in %.3f s" % (label, status, took))
    # The method's name is read as XML says too: written in pieces, it is
    # still a report, held to a report's caps before the call is read.
    body = ("<methodCall><methodName>Update<!-- a note -->Stat<![CDATA[us]]></methodName><params>" +
            string_param("no-such-service") + string_param(big) + "</params>&& broken</methodCall>").encode()
    status, _, answer = post(url, body, timeout=60)
    assert status == 413, ("a method name in pieces", status, answer[:300])
    # Within the bytes, each limit the report's tree is held to, with the
    # status that refuses it: more processes than a runner has, more
    # elements than a status holds, nested deeper than a report (but not
    # deep enough for the parser's own limit).
    within = [("processes", escaped(status_document(3000)), 413),
              ("elements", escaped('<DaemonStatus State="4">' + "<x/>" * 5000 + "</DaemonStatus>"), 413),
              ("depth", escaped("<DaemonStatus>" + "<a>" * 40 + "</a>" * 40 + "</DaemonStatus>"), 400)]
    for label, document, expected in within:
        status, _, body = post(url, call("UpdateStatus", string_param("no-such-service") + string_param(document)))
        assert status == expected, (label, status, body[:200])
    # A runner of 500 programs reports as it always did.
    status, _, body = post(url, call("UpdateStatus", string_param("no-such-service") +
                                     string_param(escaped(status_document(500)))))
    assert status == 200 and b"<fault>" not in body, (status, body[:300])
    status, _, body = post(url, call("RegisterDaemon", string_param(escaped(definition_document(200)))))
    assert status == 200 and b"<fault>" not in body, (status, body[:300])
    print("ok")


def padded(document, size):
    """The document with a padding attribute on its root that makes it size
    bytes long."""
    head = document.index(">")
    if document[head - 1] == "/":
        head -= 1
    bare = document[:head] + ' Pad=""' + document[head:]
    missing = size - len(bare)
    assert missing >= 0, (size, len(bare))
    return document[:head] + ' Pad="' + "x" * missing + '"' + document[head:]


def nested(root, depth):
    """A document of root holding elements nested depth deep in all."""
    return "<%s>" % root + "<a>" * (depth - 1) + "</a>" * (depth - 1) + "</%s>" % root


def with_elements(open_tag, close_tag, fixed, count):
    """A document of count elements: the fixed ones its tags hold and empty
    fillers."""
    return open_tag + "<x/>" * (count - fixed) + close_tag


def report_call(method, document):
    if method == "UpdateStatus":
        return call(method, string_param("no-such-service") + string_param(escaped(document)))
    return call(method, string_param(escaped(document)))


def call_rows():
    """Rows (what, figure, the call of n, status at the figure, status past
    it) of the limits every call is held to, counted before it is parsed.
    GetConfig needs a logon, so a call within them meets the session check
    (401) and one past them is refused first."""
    protected = lambda params: call("GetConfig", params)
    one_value = lambda inner: protected("<param><value>%s</value></param>" % inner)
    # Elements of a call around its values: methodCall, methodName, params,
    # param and value.
    around = 5
    return [
        ("parameters", 16, lambda n: protected("<param><value><i4>1</i4></value></param>" * n), 401, 413),
        ("array items", 16384, lambda n: one_value("<array><data>%s</data></array>" % ("<value/>" * n)), 401, 413),
        ("struct members", 1024,
         lambda n: one_value("<struct>%s</struct>" % ("<member><name>m</name><value/></member>" * n)), 401, 413),
        ("elements", 65536, lambda n: one_value("<x/>" * (n - around)), 401, 413),
        # methodCall, params, param and value are open around the nested ones.
        ("depth", 64, lambda n: one_value("<a>" * (n - 4) + "</a>" * (n - 4)), 401, 400),
    ]


def report_rows():
    """Rows of the limits a runner's report and registration are held to:
    the document inside the call (taken at the figure: 200 without a fault),
    and the whole call's bytes."""
    status = '<DaemonStatus State="4"><Main Name="x" ProcessId="1"/><Children>%s</Children></DaemonStatus>'
    process = '<ProcessStatus Name="p" ProcessId="2" Memory="3"/>'
    definition = ("<Daemon><Definition><Settings><Name>big</Name><Type>Sprocklet</Type></Settings>"
                  "<Programs>%s</Programs></Definition></Daemon>")
    program = '<Program Name="p"><Process><ProcessPath>/bin/true</ProcessPath></Process></Program>'
    update = lambda document: report_call("UpdateStatus", document)
    register = lambda document: report_call("RegisterDaemon", document)

    def whole_call(method, document, size):
        # The call padded with blanks before its end to size bytes.
        body = report_call(method, document)
        end = body.rindex(b"</methodCall>")
        return body[:end] + b" " * (size - len(body)) + body[end:]

    def logon_call(size):
        # Type 1 (local) is refused without a password check.
        body = call("Logon", "<param><value><int>1</int></value></param>" + string_param("nobody") +
                    string_param("x"))
        end = body.rindex(b"</methodCall>")
        return body[:end] + b" " * (size - len(body)) + body[end:]

    return [
        ("a report's bytes", 2 << 20, lambda n: update(padded(status % process, n)), 200, 413),
        # DaemonStatus, Main and Children hold the fillers.
        ("a report's elements", 4096,
         lambda n: update(with_elements('<DaemonStatus State="4"><Main Name="x" ProcessId="1"/><Children>',
                                        "</Children></DaemonStatus>", 3, n)), 200, 413),
        ("a report's processes", 2048, lambda n: update(status % (process * n)), 200, 413),
        ("a report's depth", 16, lambda n: update(nested("DaemonStatus", n)), 200, 400),
        ("a registration's bytes", 1 << 20, lambda n: register(padded(definition % program, n)), 200, 413),
        # Daemon, Definition, Settings, Name, Type and Programs hold the fillers.
        ("a registration's elements", 16384,
         lambda n: register(with_elements("<Daemon><Definition><Settings><Name>big</Name><Type>Sprocklet</Type>"
                                          "</Settings><Programs>", "</Programs></Definition></Daemon>", 6, n)),
         200, 413),
        ("a registration's programs", 1024, lambda n: register(definition % (program * n)), 200, 413),
        ("a registration's depth", 32, lambda n: register(nested("Daemon", n)), 200, 400),
        ("a report's whole call", 8 << 20, lambda n: whole_call("UpdateStatus", status % process, n), 200, 413),
        ("a logon's whole call", 32 << 10, logon_call, 200, 413),
    ]


def edges(url):
    # Every row at its figure and one past it, through the real server: a
    # limit raised or lowered in the code fails its row here.
    wrong = []
    for what, figure, make, at, past in call_rows() + report_rows():
        got = []
        for n in (figure, figure + 1):
            status, _, body = post(url, make(n), timeout=60)
            faulted = b"<fault>" in body
            got.append(status)
            print("%s: %d -> %d%s" % (what, n, status, " (fault)" if faulted else ""))
            # Only the logon of type 1 answers a fault at its figure.
            if n == figure and status == 200 and faulted and what != "a logon's whole call":
                wrong.append("%s: %d answered a fault: %s" % (what, n, body[:300]))
        if got != [at, past]:
            wrong.append("%s: %d and %d answered %s, expected %s" % (what, figure, figure + 1, got, [at, past]))
    for line in wrong:
        print(line)
    assert not wrong, "%d rows wrong" % len(wrong)
    print("ok")


def slow_crowd(url, cafile, admin, password, addresses, per_address, probes):
    import threading
    parts = urllib.parse.urlsplit(url)
    tls = parts.scheme == "https"
    context = ssl.create_default_context(cafile=cafile) if tls else None
    if tls:
        context.check_hostname = False
    report = call("UpdateStatus", string_param("nothing") + string_param(""))
    served_head = ("POST %s HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
                   % (parts.path, len(report))).encode() + report
    slow_start = ("POST %s HTTP/1.1\r\nX-Slow: " % parts.path).encode()

    def slow(source):
        """A connection that had its answer and sends its next request's
        header a byte at a time."""
        s = socket.create_connection((parts.hostname, parts.port), timeout=10, source_address=(source, 0))
        if tls:
            s = context.wrap_socket(s)
        s.sendall(served_head)
        answer = b""
        while b"</methodResponse>" not in answer and b"<methodResponse/>" not in answer:
            chunk = s.recv(65536)
            if not chunk:
                raise OSError("ended before its answer")
            answer += chunk
        s.sendall(slow_start)
        s.setblocking(False)
        return s

    sources = ["127.0.3.%d" % (1 + i) for i in range(addresses)]
    wanted = [(source, k) for source in sources for k in range(per_address)]
    # The crowd runs in a process of its own: its threads would otherwise
    # take turns with the probes' below for the interpreter's lock, and hold
    # a probe's request between its header's write and its body's for longer
    # than a server under pressure waits for the rest of a request sent at
    # once (so that the probe, not the server, would be slow).
    import multiprocessing
    processes = multiprocessing.get_context("fork")
    crowd_size, refused_count, crowd_stop = processes.Value("i", 0), processes.Value("i", 0), processes.Event()

    def crowd_process():
        held, stop, lock = {}, [False], threading.Lock()

        def ended(s):
            """Whether the server has ended the connection (counting a
            refusal with 503)."""
            try:
                answer = s.recv(65536)
            except (BlockingIOError, ssl.SSLWantReadError):
                return False
            except OSError:
                return True
            if answer.startswith(b"HTTP/1.1 503 "):
                with refused_count.get_lock():
                    refused_count.value += 1
            return True

        def hold(mine):
            # Each one the server ends is opened again; every second each
            # sends one more byte of its header.
            while not stop[0]:
                for key in mine:
                    s = held.get(key)
                    if s is not None and not ended(s):
                        try:
                            s.send(b"a")
                            continue
                        except (OSError, ssl.SSLWantWriteError):
                            pass
                    if s is not None:
                        s.close()
                        with lock:
                            del held[key]
                            crowd_size.value = len(held)
                    if stop[0]:
                        break
                    try:
                        s = slow(key[0])
                        with lock:
                            held[key] = s
                            crowd_size.value = len(held)
                    except OSError:
                        pass
                time.sleep(1.0)

        holders = [threading.Thread(target=hold, args=(wanted[i::32],)) for i in range(32)]
        for holder in holders:
            holder.start()
        crowd_stop.wait()
        stop[0] = True
        for holder in holders:
            holder.join()
        for s in held.values():
            s.close()

    # Logged on before the crowd comes.
    cookie = []

    class Keeper(xmlrpc.client.SafeTransport if tls else xmlrpc.client.Transport):
        def send_headers(self, connection, headers):
            if cookie:
                connection.putheader("Cookie", "SP_AUTH=" + cookie[0])
            super().send_headers(connection, headers)

        def parse_response(self, response):
            for line in response.msg.get_all("Set-Cookie") or []:
                if line.startswith("SP_AUTH="):
                    cookie[:] = [line[8:line.index(";")]]
            return super().parse_response(response)

    kept = xmlrpc.client.ServerProxy(url, transport=Keeper(context=context) if tls else Keeper())
    kept.Logon(2, admin, password)
    assert cookie, "no session"
    listing = call("GetDaemons", string_param("") + "<param><value><array><data></data></array></value></param>")

    # Daemonic: ended with this process, should the probes fail on the way.
    crowd = processes.Process(target=crowd_process, daemon=True)
    crowd.start()
    # The crowd in full swing: most of its requests under way.
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline and crowd_size.value < len(wanted) * 9 // 10:
        time.sleep(0.1)
    answered = {"kept": 0, "new": 0, "reports": 0}

    def new_call(body, with_cookie):
        if tls:
            connection = http.client.HTTPSConnection(parts.hostname, parts.port, timeout=30, context=context)
        else:
            connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
        headers = {"Content-Type": "text/xml"}
        if with_cookie:
            headers["Cookie"] = "SP_AUTH=" + cookie[0]
        connection.request("POST", parts.path, body=body, headers=headers)
        response = connection.getresponse()
        data = response.read()
        connection.close()
        if response.status == 200 and b"<fault>" not in data:
            return True
        sys.stderr.write("a call on a new connection answered %d: %r\n" % (response.status, data[:200]))
        return False

    for _ in range(probes):
        for what, once in (("kept", lambda: isinstance(kept.GetDaemons("", []), list)),
                           ("new", lambda: new_call(listing, True)),
                           ("reports", lambda: new_call(report, False))):
            try:
                answered[what] += bool(once())
            except (OSError, http.client.HTTPException, xmlrpc.client.Error) as error:
                sys.stderr.write("%s: %r\n" % (what, error))
        time.sleep(0.2)
    size = crowd_size.value
    crowd_stop.set()
    crowd.join(60)
    if crowd.is_alive():
        crowd.kill()
    print("probes %d kept %d new %d reports %d crowd %d refused %d" % (
        probes, answered["kept"], answered["new"], answered["reports"], size, refused_count.value))


def logon_type(url):
    # Logon types are 1 to 3; anything else is a bad parameter (87), never a
    # value forced into the type.
    server = xmlrpc.client.ServerProxy(url)
    for logon_type in (0, 4, 7, -1, 2147483647):
        try:
            server.Logon(logon_type, "nobody", "x")
            raise AssertionError("type %d answered" % logon_type)
        except xmlrpc.client.Fault as fault:
            assert fault.faultCode == 87, (logon_type, fault.faultCode, fault.faultString)
    print("ok")


if __name__ == "__main__":
    scenario = sys.argv[1]
    if scenario == "calls":
        calls(sys.argv[2])
    elif scenario == "crowd":
        crowd(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif scenario == "reports":
        reports(sys.argv[2])
    elif scenario == "idle-served":
        idle_served(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]))
    elif scenario == "slow-crowd":
        slow_crowd(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]), int(sys.argv[7]),
                   int(sys.argv[8]))
    elif scenario == "logon-type":
        logon_type(sys.argv[2])
    elif scenario == "edges":
        edges(sys.argv[2])
    else:
        sys.exit("unknown scenario " + scenario)

"""Outside HTTP clients for the web server tests (Python's socket, ssl,
http.client and xmlrpc.client). One scenario per run; results on standard
output, one "key=value" line each (raw: the first line "open" or "closed",
then the bytes received).

  raw PORT PAYLOAD [IDLE_S [CA [ANSWERS]]]
                                    send PAYLOAD (Python escapes: \\r\\n, \\x00)
                                    and read until the server closes or stays
                                    silent for IDLE_S seconds, or (ANSWERS)
                                    until that many whole answers have come
  trickle PORT PAYLOAD PIECE [IDLE_S]
                                    the same, the payload sent in pieces of
                                    PIECE bytes with a short pause after each
  two-parts PORT FIRST SECOND PAUSE_S
                                    send FIRST, pause, then SECOND (a header
                                    whose body comes later), as raw
  slow-after-answer PORT SOURCE COUNT PROBES
                                    COUNT connections from SOURCE each get one
                                    answer, then trickle the next request's
                                    header a byte every 0.5 s; meanwhile PROBES
                                    requests from 127.0.0.1, each on a new
                                    connection: how many were answered, the
                                    slowest, and how many of the trickling
                                    connections the server closed
  long-answers URL COUNT MS         COUNT calls "wait" of MS at once, each the
                                    first request of a new connection: how
                                    many were answered
  sessions PORT [CA]                the session cookie across connections
  xmlrpc URL [CA]                   calls and faults through xmlrpc.client
  listing URL [CA]                  the large listing through xmlrpc.client
                                    (which takes gzip bodies)
"""
import codecs
import http.client
import socket
import ssl
import sys
import time
import xmlrpc.client


def context(ca):
    return ssl.create_default_context(cafile=ca) if ca else None


def connect(port, ca):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    if ca:
        sock = context(ca).wrap_socket(sock, server_hostname="localhost")
    return sock


def whole_answers(data):
    """How many whole answers data begins with (each header with the body its
    Content-Length announces)."""
    count, at = 0, 0
    while True:
        end = data.find(b"\r\n\r\n", at)
        if end < 0:
            return count
        length = 0
        for line in data[at:end].split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        if len(data) < end + 4 + length:
            return count
        count += 1
        at = end + 4 + length


def answer(sock, idle, answers=0):
    """Prints "closed" or "open" (whether the server closed the connection
    before it stayed idle for idle seconds, or before answers whole answers
    came), then what it sent."""
    sock.settimeout(idle)
    data, closed = b"", False
    while not answers or whole_answers(data) < answers:
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except (ConnectionResetError, ssl.SSLError):
            closed = True
            break
        if not chunk:
            closed = True
            break
        data += chunk
    sys.stdout.buffer.write((b"closed\n" if closed else b"open\n") + data)


def raw(port, payload, idle=2.0, ca=None, piece=0, answers=0):
    sock = connect(port, ca)
    data = codecs.escape_decode(payload.encode())[0]
    if piece > 0:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(0, len(data), piece):
            sock.sendall(data[i:i + piece])
            time.sleep(0.001)
    else:
        sock.sendall(data)
    answer(sock, idle, answers)


def two_parts(port, first, second, pause):
    sock = connect(port, None)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(codecs.escape_decode(first.encode())[0])
    time.sleep(pause)
    sock.sendall(codecs.escape_decode(second.encode())[0])
    answer(sock, 2.0)


def slow_after_answer(port, source, count, probes):
    request = b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"
    slow = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
        sock.sendall(request)
        answer = b""
        while b"<html>index</html>" not in answer:
            chunk = sock.recv(65536)
            if not chunk:
                break
            answer += chunk
        # The next request begins, and trickles on.
        sock.sendall(b"GET /index.html HTTP/1.1\r\nX-Slow: ")
        slow.append(sock)
    stop = [False]

    def trickle():
        while not stop[0]:
            for sock in slow:
                try:
                    sock.send(b"a")
                except OSError:
                    pass
            time.sleep(0.5)

    import threading
    thread = threading.Thread(target=trickle)
    thread.start()
    time.sleep(1.0)
    answered, slowest = 0, 0.0
    for _ in range(probes):
        started = time.monotonic()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            conn.request("GET", "/index.html", headers={"Connection": "close"})
            response = conn.getresponse()
            if response.status == 200 and response.read() == b"<html>index</html>":
                answered += 1
            conn.close()
        except OSError:
            pass
        slowest = max(slowest, time.monotonic() - started)
    stop[0] = True
    thread.join()
    closed = 0
    for sock in slow:
        sock.setblocking(False)
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    closed += 1
                    break
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        sock.close()
    print("answered=%d" % answered)
    print("slowest=%.2f" % slowest)
    print("closed=%d" % closed)


def session_cookie(response):
    for name, value in response.getheaders():
        if name.lower() == "set-cookie" and value.startswith("__SESSION_ID__="):
            return value
    return ""


def sessions(port, ca=None):
    def connection():
        if ca:
            return http.client.HTTPSConnection("localhost", port, context=context(ca), timeout=10)
        return http.client.HTTPConnection("127.0.0.1", port, timeout=10)

    def get(conn, cookie=None):
        conn.request("GET", "/index.html", headers={"Cookie": "__SESSION_ID__=" + cookie} if cookie else {})
        response = conn.getresponse()
        response.read()
        return session_cookie(response)

    first = connection()
    cookie = get(first)
    print("first=" + cookie)
    ident = cookie.split(";")[0].split("=", 1)[1] if cookie else ""
    print("again=" + get(first))
    second = connection()
    print("shared=" + get(second, ident))
    third = connection()
    print("unknown=" + get(third, "NOT-A-SESSION-THE-SERVER-MADE"))
    for c in (first, second, third):
        c.close()


def xmlrpc_calls(url, ca=None):
    proxy = xmlrpc.client.ServerProxy(url, context=context(ca)) if ca else xmlrpc.client.ServerProxy(url)
    print("echo=" + proxy.echo("grüße <&>"))
    print("add=%d" % proxy.add(40, 2))
    try:
        proxy.fail(5, "it failed")
        print("fault=none")
    except xmlrpc.client.Fault as fault:
        print("fault=%d %s" % (fault.faultCode, fault.faultString))
    try:
        proxy.refuse()
        print("refuse=none")
    except xmlrpc.client.ProtocolError as error:
        print("refuse=%d" % error.errcode)
    objects = proxy.objects()
    print("objects=%d %s" % (len(objects), objects[0] if objects else ""))


def long_answers(url, count, ms):
    import threading
    answered, lock = [0], threading.Lock()

    def one():
        try:
            if xmlrpc.client.ServerProxy(url).wait(ms) == "done":
                with lock:
                    answered[0] += 1
        except (OSError, http.client.HTTPException, xmlrpc.client.Error) as e:
            with lock:
                failures.append(repr(e)[:200])

    failures = []
    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("answered=%d" % answered[0])
    print("failures=" + " | ".join(failures))


def listing(url, ca=None):
    proxy = xmlrpc.client.ServerProxy(url, context=context(ca)) if ca else xmlrpc.client.ServerProxy(url)
    for call in range(2):
        entries = proxy.listing()
        print("count%d=%d" % (call, len(entries)))
        print("last%d=%s" % (call, entries[-1] if entries else ""))


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "raw":
        raw(int(args[0]), args[1], float(args[2]) if len(args) > 2 else 2.0, args[3] if len(args) > 3 else None,
            answers=int(args[4]) if len(args) > 4 else 0)
    elif command == "trickle":
        raw(int(args[0]), args[1], float(args[3]) if len(args) > 3 else 2.0, None, int(args[2]))
    elif command == "two-parts":
        two_parts(int(args[0]), args[1], args[2], float(args[3]))
    elif command == "slow-after-answer":
        slow_after_answer(int(args[0]), args[1], int(args[2]), int(args[3]))
    elif command == "long-answers":
        long_answers(args[0], int(args[1]), int(args[2]))
    elif command == "sessions":
        sessions(int(args[0]), args[1] if len(args) > 1 else None)
    elif command == "listing":
        listing(args[0], args[1] if len(args) > 1 else None)
    elif command == "xmlrpc":
        xmlrpc_calls(args[0], args[1] if len(args) > 1 else None)

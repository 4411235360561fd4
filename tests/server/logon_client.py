"""An outside client of the central server's logon and sessions: Python's
xmlrpc.client with a transport that keeps the "SP_AUTH" cookie and may send
Basic credentials. Each scenario asserts as it goes and ends with "ok"; a
failure prints what went wrong and exits non-zero.

  logon_client.py sessions URL CAFILE ADMIN PASSWORD PLAIN PLAIN_PASSWORD HOST
  logon_client.py basic-nocookie URL CAFILE ADMIN PASSWORD COUNT
  logon_client.py cleartext URL ADMIN PASSWORD
  logon_client.py logon URL CAFILE USER PASSWORD      (prints the cookie or the fault)
  logon_client.py call URL CAFILE COOKIE METHOD ARGS... (prints "ok" or the HTTP status / fault)
  logon_client.py flood URL ADMIN PASSWORD ATTACKER_UID THREADS ALLOWANCE
  logon_client.py attack URL ADMIN PASSWORD THREADS   (run as the attacker; see flood)
  logon_client.py proxy URL ADMIN PASSWORD PROXY_ADDRESS UNTRUSTED_ADDRESS ALLOWANCE
  logon_client.py newcomers URL ADMIN PASSWORD PROXY_ADDRESS THREADS
  logon_client.py log-flood URL COUNT SIZE
  logon_client.py many-addresses URL CAFILE ADMIN PASSWORD COUNT   (from another computer)
  logon_client.py unknown-user URL ADMIN PASSWORD ROUNDS
  logon_client.py gone-callers URL ADMIN PASSWORD ATTACKER_UID THREADS
  logon_client.py crowded URL CAFILE ADMIN PASSWORD NETNS USER SECRET   (KV_SOURCES: the guessers' addresses)
  logon_client.py relay URL ADMIN PASSWORD PROXY_ADDRESS COUNT
  (run by the ones above: hit-and-run URL THREADS; remote-guesses URL CAFILE USER SECRET)
"""
import base64
import http.client
import json
import os
import random
import re
import socket
import ssl
import statistics
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET
import xmlrpc.client

NOT_ADMIN = ("You are not an Administrator on this machine.\n\n"
             "Please contact your local Administrators and get added to the Local Administration Group")
REALM = 'Basic realm="Sprocklet - Kestrevane Service"'


class CookieTransport(xmlrpc.client.SafeTransport):
    """Sends the cookie it holds (None: no Cookie field at all) and, when
    given, Basic credentials; remembers every Set-Cookie it is answered."""

    def __init__(self, https, context=None, cookie=None, basic=None, source=None):
        super().__init__(context=context)
        self.https = https
        self.cookie = cookie
        self.basic = basic
        self.source = source  # the local address the connection comes from
        self.set_cookies = []
        self.jar = {}  # other cookies (the web session's)

    def make_connection(self, host):
        if self.source is None:
            if self.https:
                return super().make_connection(host)
            return xmlrpc.client.Transport.make_connection(self, host)
        if self._connection and host == self._connection[0]:
            return self._connection[1]
        address, self._extra_headers, _ = self.get_host_info(host)
        if self.https:
            connection = http.client.HTTPSConnection(address, timeout=120, context=self.context,
                                                     source_address=(self.source, 0))
        else:
            connection = http.client.HTTPConnection(address, timeout=120, source_address=(self.source, 0))
        self._connection = host, connection
        return connection

    def send_headers(self, connection, headers):
        headers = list(headers)
        pairs = ["%s=%s" % item for item in self.jar.items()]
        if self.cookie is not None:
            pairs.append("SP_AUTH=" + self.cookie)
        if pairs:
            headers.append(("Cookie", "; ".join(pairs)))
        if self.basic is not None:
            token = base64.b64encode(("%s:%s" % self.basic).encode()).decode()
            headers.append(("Authorization", "Basic " + token))
        super().send_headers(connection, headers)

    def parse_response(self, response):
        self.set_cookies = response.msg.get_all("Set-Cookie") or []
        for line in self.set_cookies:
            m = re.match(r"([^=;]+)=([^;]*)", line)
            if m and m.group(1) == "SP_AUTH":
                self.cookie = m.group(2)
            elif m:
                self.jar[m.group(1)] = m.group(2)
        return super().parse_response(response)


class Client:
    def __init__(self, url, cafile, cookie=None, basic=None, source=None):
        https = url.startswith("https:")
        context = ssl.create_default_context(cafile=cafile) if https else None
        self.transport = CookieTransport(https, context, cookie, basic, source)
        self.proxy = xmlrpc.client.ServerProxy(url, transport=self.transport)

    @property
    def cookie(self):
        return self.transport.cookie

    def auth_cookie_line(self):
        lines = [l for l in self.transport.set_cookies if l.startswith("SP_AUTH=")]
        return lines[0] if lines else None


def outcome(call, *args):
    """("ok", result), ("fault", (code, text)) or ("http", (status, headers))."""
    try:
        return "ok", call(*args)
    except xmlrpc.client.Fault as fault:
        return "fault", (fault.faultCode, fault.faultString)
    except xmlrpc.client.ProtocolError as error:
        return "http", (error.errcode, error.headers)


def advised_pause(text):
    """The seconds a fault 1237 asks its caller to wait before it tries
    again ("try again in N seconds"; "in a few seconds": three), with up to
    a second more at random so that callers refused together do not all
    come back at once."""
    m = re.search(r"try again in (\d+) seconds", text)
    return (int(m.group(1)) if m else 3) + random.random()


def expect(condition, message):
    if not condition:
        print("FAILED: " + message)
        sys.exit(1)


def expect_401(client, what):
    kind, value = outcome(client.proxy.GetDaemons, "", [])
    expect(kind == "http" and value[0] == 401, "%s: 401 expected, got %r" % (what, (kind, value)))
    expect(value[1].get("WWW-Authenticate") == REALM, "%s: the Basic challenge, got %r" % (what, value[1]))


def expect_in(client, what):
    kind, value = outcome(client.proxy.GetDaemons, "", [])
    expect(kind == "ok", "%s: the call should pass, got %r" % (what, (kind, value)))


def is_key(text):
    return text is not None and re.fullmatch(r"[0-9a-f]{32}", text) is not None


def sessions(url, cafile, admin, password, plain, plain_password, host):
    https = url.startswith("https:")
    # No cookie, then an empty one: 401 with the challenge; Logoff answers.
    expect_401(Client(url, cafile), "no cookie")
    empty = Client(url, cafile, cookie="")
    expect_401(empty, "an empty cookie")
    kind, _ = outcome(empty.proxy.Logoff)
    expect(kind == "ok", "Logoff with an empty cookie answers")

    # Failures, each with its code and text.
    table = [
        ("a wrong password", admin, "wrong-" + password, 1326, "The user name or password is incorrect."),
        ("an unknown user", "nobody-" + admin, password, 1326, "The user name or password is incorrect."),
        ("another domain", admin + "@ELSEWHERE", password, 1326, "The user name or password is incorrect."),
        ("a non-administrator", plain, plain_password, 8344, NOT_ADMIN),
        # Only a right password learns that its user is no administrator.
        ("a non-administrator's wrong password", plain, "wrong-" + plain_password, 1326,
         "The user name or password is incorrect."),
    ]
    for what, user, secret, code, text in table:
        client = Client(url, cafile)
        kind, value = outcome(client.proxy.Logon, 2, user, secret)
        expect(kind == "fault" and (value[0], value[1].rstrip("\r\n")) == (code, text), "%s: fault %d expected, got %r" % (what, code, value))
        expect(client.auth_cookie_line() is None, "%s: no cookie on a fault" % what)
    kind, value = outcome(Client(url, cafile).proxy.Logon, 1, admin, password)
    expect(kind == "fault" and value[0] == 0 and value[1].startswith("Unable to find the account"),
           "logon type 1: fault 0, got %r" % (value,))
    # A number that is no logon type is a bad parameter.
    kind, value = outcome(Client(url, cafile).proxy.Logon, 7, admin, password)
    expect(kind == "fault" and value[0] == 87, "logon type 7: fault 87, got %r" % (value,))

    # A key the client chose is never taken: the server makes its own.
    chosen = "0123456789abcdef0123456789abcdef"
    client = Client(url, cafile, cookie=chosen)
    kind, account = outcome(client.proxy.Logon, 2, admin, password)
    expect(kind == "ok", "the administrator logs on, got %r" % (account,))
    element = ET.fromstring(account)
    expect(element.get("Name") == admin, "the account's name, got %r" % account)
    expect((element.get("Id") or "").startswith("S-1-22-1-"), "the account's Id, got %r" % account)
    line = client.auth_cookie_line()
    expect(is_key(client.cookie) and client.cookie != chosen, "a new key, got %r" % line)
    attributes = [a.strip() for a in line.split(";")[1:]]
    expect("Path=/" in attributes and "HttpOnly" in attributes, "Path and HttpOnly, got %r" % line)
    expect(("Secure" in attributes) == https, "Secure exactly on TLS, got %r" % line)
    expect_in(client, "the new session")
    expect_401(Client(url, cafile, cookie=chosen), "the chosen key")
    # The session lists the accounts: the built-in ones, then this
    # computer's users, the administrator among them.
    names = [ET.fromstring(a).get("Name") for a in client.proxy.GetUserAccounts("", "OS_BUILTIN", 0)]
    expect(names[0] == "LocalSystem" and admin in names[3:], "OS_BUILTIN accounts, got %r" % names)

    # A new logon with the cookie of a live session ends it; the computer's
    # name and "." name this computer.
    for user in (host + "\\" + admin, host.lower() + "\\" + admin, ".\\" + admin):
        old = client.cookie
        kind, value = outcome(client.proxy.Logon, 2, user, password)
        expect(kind == "ok", "%s logs on, got %r" % (user, value))
        expect(is_key(client.cookie) and client.cookie != old, "%s: a new key" % user)
        expect_401(Client(url, cafile, cookie=old), "the session before %s" % user)
        expect_in(client, "the session of %s" % user)

    # Logoff ends it and empties the cookie.
    old = client.cookie
    kind, _ = outcome(client.proxy.Logoff)
    expect(kind == "ok" and client.auth_cookie_line().startswith("SP_AUTH=; Path=/"),
           "Logoff empties the cookie, got %r" % client.transport.set_cookies)
    expect_401(Client(url, cafile, cookie=old), "after Logoff")
    kind, _ = outcome(Client(url, cafile).proxy.Logoff)
    expect(kind == "ok", "Logoff without a cookie answers")

    # Basic credentials with a cookie naming no session: the call passes and
    # the caller gets a session under a new key of the server's.
    basic = Client(url, cafile, cookie="feedfacefeedfacefeedfacefeedface", basic=(admin, password))
    expect_in(basic, "Basic with a cookie")
    expect(is_key(basic.cookie) and basic.cookie != "feedfacefeedfacefeedfacefeedface",
           "Basic with a cookie: a new key, got %r" % basic.transport.set_cookies)
    expect_in(Client(url, cafile, cookie=basic.cookie), "the Basic session without credentials")
    expect_401(Client(url, cafile, cookie="feedfacefeedfacefeedfacefeedface"), "the sent value")
    # Basic credentials the check refuses are answered as none are: 401
    # with the challenge, with a cookie or without. Right ones of an
    # account that is no administrator's get the logon's fault.
    for what, user, secret, cookie in [("a wrong password", admin, "x" + password, None),
                                       ("an unknown user", "nobody-" + admin, password, None),
                                       ("a wrong password with a cookie", admin, "x" + password, "")]:
        expect_401(Client(url, cafile, cookie=cookie, basic=(user, secret)), "Basic with " + what)
    kind, value = outcome(Client(url, cafile, basic=(plain, plain_password)).proxy.GetDaemons, "", [])
    expect(kind == "fault" and value[0] == 8344, "Basic of a non-administrator: fault 8344, got %r" % ((kind, value),))
    # A Negotiate header is no credentials.
    negotiate = Client(url, cafile)
    negotiate.transport.send_headers = (lambda connection, headers, base=negotiate.transport.send_headers:
                                        base(connection, list(headers) + [("Authorization", "Negotiate YII=")]))
    expect_401(negotiate, "a Negotiate header")

    # Concurrent Basic callers sending the same (empty) cookie each get a
    # session of their own.
    keys, failures = [], []

    def one():
        # A caller told that the server is checking many passwords at once,
        # or that this account's checks are used up for now (1237), tries
        # again after the pause the fault advises, as a client does: on a
        # slow machine eight checks at once can outlast a check's wait for
        # its place, and each refusal uses up a share of the account's
        # allowance as a failure does.
        deadline = time.monotonic() + 150
        while True:
            caller = Client(url, cafile, cookie="", basic=(admin, password))
            kind, value = outcome(caller.proxy.GetDaemons, "", [])
            if kind != "fault" or value[0] != 1237 or time.monotonic() > deadline:
                break
            time.sleep(advised_pause(value[1]))
        if kind != "ok" or not is_key(caller.cookie):
            failures.append((kind, value, caller.transport.set_cookies))
        else:
            keys.append(caller.cookie)

    threads = [threading.Thread(target=one) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expect(not failures, "concurrent Basic callers: %r" % failures)
    expect(len(set(keys)) == 8, "eight sessions of their own, got %r" % keys)
    for key in keys:
        expect_in(Client(url, cafile, cookie=key), "a concurrent caller's session")
    print("ok")


def basic_nocookie(url, cafile, admin, password, count):
    for i in range(int(count)):
        client = Client(url, cafile, basic=(admin, password))
        expect_in(client, "Basic without a cookie (%d)" % i)
        expect(client.auth_cookie_line() is None, "no cookie goes out, got %r" % client.transport.set_cookies)
    print("ok")


def cleartext(url, admin, password):
    """From another computer over plain HTTP: no password is taken."""
    for what, call in [("Logon", lambda c: c.proxy.Logon(2, admin, password)),
                       ("Basic", lambda c: c.proxy.GetDaemons("", []))]:
        client = Client(url, None, basic=(admin, password) if what == "Basic" else None)
        kind, value = outcome(call, client)
        expect(kind == "fault" and value[0] == 5, "%s in the clear: fault 5, got %r" % (what, (kind, value)))
        expect(client.auth_cookie_line() is None or client.auth_cookie_line().startswith("SP_AUTH=;"),
               "%s in the clear: no session" % what)
    print("ok")


def negotiate(url, cafile, user, big_token_size):
    """Logon type 3 driven by Python's gssapi (SPNEGO) to completion."""
    import gssapi
    spnego = gssapi.OID.from_int_seq("1.3.6.1.5.5.2")
    target = gssapi.Name("HTTP@localhost", gssapi.NameType.hostbased_service)

    def exchange(client, user_text):
        context = gssapi.SecurityContext(name=target, usage="initiate", mech=spnego)
        token = context.step()
        rounds = 0
        while True:
            ticket = base64.b64encode(token).decode() if token else ""
            kind, value = outcome(client.proxy.Logon, 3, user_text, ticket)
            if kind != "fault" or value[0] != -1:
                return kind, value, rounds
            rounds += 1
            expect(rounds < 5, "the exchange ends")
            token = context.step(base64.b64decode(value[1]))

    # The principal's local account logs on; the user text is only a label.
    client = Client(url, cafile)
    kind, value, rounds = exchange(client, "HTTP/evil.example@KV.TEST")
    expect(kind == "ok", "the Negotiate logon completes, got %r" % ((kind, value),))
    expect(ET.fromstring(value).get("Name") == user, "the account of the ticket, got %r" % value)
    expect(rounds >= 1, "the server answered with its token first")
    expect(is_key(client.cookie), "a session cookie, got %r" % client.transport.set_cookies)
    expect_in(client, "the Negotiate session")

    # No exchange under way and an empty ticket: fault 0.
    kind, value = outcome(Client(url, cafile).proxy.Logon, 3, user, "")
    expect(kind == "fault" and value[0] == 0, "an empty ticket: fault 0, got %r" % ((kind, value),))
    # A token that is not one, then a further call without one: no user.
    other = Client(url, cafile)
    kind, value = outcome(other.proxy.Logon, 3, user, base64.b64encode(b"not a token").decode())
    expect(kind == "fault" and value[0] not in (0, -1), "a bad token: a security fault, got %r" % ((kind, value),))
    kind, value = outcome(other.proxy.Logon, 3, user, "")
    expect(kind == "fault" and value[0] == 0, "after a failed step no user, got %r" % ((kind, value),))
    expect(other.cookie is None, "no session after the failed exchange")
    # Tokens over the limit are refused.
    big = base64.b64encode(b"\x60" + b"\x00" * (int(big_token_size) - 1)).decode()
    kind, value = outcome(Client(url, cafile).proxy.Logon, 3, user, big)
    expect(kind == "fault" and value[0] == -2146893048, "a token too long: refused, got %r" % ((kind, value),))
    print("ok")


def negotiate_refused(url, cafile):
    """A principal whose local account is no administrator: fault 8344."""
    import gssapi
    spnego = gssapi.OID.from_int_seq("1.3.6.1.5.5.2")
    context = gssapi.SecurityContext(name=gssapi.Name("HTTP@localhost", gssapi.NameType.hostbased_service),
                                     usage="initiate", mech=spnego)
    client = Client(url, cafile)
    token = context.step()
    while True:
        kind, value = outcome(client.proxy.Logon, 3, "x", base64.b64encode(token).decode() if token else "")
        if kind != "fault" or value[0] != -1:
            break
        token = context.step(base64.b64decode(value[1]))
    expect(kind == "fault" and value == (8344, NOT_ADMIN), "fault 8344, got %r" % ((kind, value),))
    print("ok")


def attack(url, admin, password, threads):
    """Threads of wrong passwords for the administrator from 127.0.0.1, as
    whoever runs this, until standard input ends. Prints "started" once the
    caller's checks have run out (the first 1237); then a right
    password from here is tried again after the next refusal, a few times
    at most. Ends with "attack CHECKED REFUSED RIGHT SECONDS" (RIGHT: the
    right password's fault code, 0 when it passed; SECONDS: how long the
    attack lasted)."""
    stop = threading.Event()
    outcomes, lock = [], threading.Lock()
    began = time.monotonic()

    def run():
        client = Client(url, None, source="127.0.0.1")
        while not stop.is_set():
            kind, value = outcome(client.proxy.Logon, 2, admin, "wrong-" + password)
            with lock:
                outcomes.append(value[0] if kind == "fault" else kind)
            time.sleep(0.02)

    workers = [threading.Thread(target=run) for _ in range(int(threads))]
    for w in workers:
        w.start()
    # Started once the caller's checks have run out.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        with lock:
            if 1237 in outcomes:
                break
        time.sleep(0.02)
    print("started", flush=True)
    right = None
    for _ in range(5):
        with lock:
            seen = outcomes.count(1237)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with lock:
                if outcomes.count(1237) > seen:
                    break
            time.sleep(0.02)
        kind, value = outcome(Client(url, None, source="127.0.0.1").proxy.Logon, 2, admin, password)
        right = value[0] if kind == "fault" else (0 if kind == "ok" else -1)
        if right == 1237:
            break
    sys.stdin.read()
    stop.set()
    for w in workers:
        w.join()
    seconds = time.monotonic() - began
    with lock:
        others = [o for o in outcomes if o not in (1326, 1237)]
        print("attack %d %d %d %.1f %r" % (outcomes.count(1326), outcomes.count(1237), right, seconds, others[:3]),
              flush=True)


def flood(url, admin, password, attacker_uid, threads, allowance):
    """Another local account (ATTACKER_UID) sends wrong passwords for the
    administrator from 127.0.0.1 without pause, while the administrator logs
    on from the same address as this process's account: every logon of the
    administrator succeeds, and soon; a wrong password from here is still
    checked; the attacker's account is refused once it has used up its
    failures (ALLOWANCE, the server's checks a minute), a right password
    from it too."""
    uid = str(attacker_uid)
    attacker = subprocess.Popen(["/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                                 "/usr/bin/python3", os.path.abspath(__file__), "attack", url, admin, password,
                                 str(threads)], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        expect(attacker.stdout.readline().strip() == "started", "the attack did not start")
        times = []
        for i in range(4):
            client = Client(url, None, source="127.0.0.1")
            started = time.monotonic()
            kind, value = outcome(client.proxy.Logon, 2, admin, password)
            times.append(time.monotonic() - started)
            expect(kind == "ok", "administrator's logon %d during the flood: got %r" % (i, (kind, value)))
            expect(is_key(client.cookie), "a session for logon %d" % i)
        # Loosely: a logon takes well under a second here; waiting behind
        # the attacker's guesses took 20 s and more.
        expect(max(times) < 10, "the administrator's logons took %r s" % times)
        kind, value = outcome(Client(url, None, source="127.0.0.1").proxy.Logon, 2, admin, "typo-" + password)
        expect(kind == "fault" and value[0] == 1326, "a wrong password from this account: 1326, got %r" % (value,))
    finally:
        out, _ = attacker.communicate("", timeout=120)
    fields = out.split()
    expect(fields and fields[0] == "attack", "the attacker's outcome: %r" % out)
    checked, refused, right, seconds = int(fields[1]), int(fields[2]), int(fields[3]), float(fields[4])
    expect(out.rstrip().endswith("[]"), "only 1326 and 1237 for the attacker: %r" % out)
    expect(refused > 0, "the attacker's account is refused at last")
    expect(right == 1237, "a right password from the refused account: 1237, got %d" % right)
    # At most the allowance and what grew back while the attack lasted was
    # checked (one share a minute per check of the allowance).
    most = int(allowance) + int(int(allowance) * seconds / 60) + 1
    expect(checked <= most, "%d of the attacker's guesses were checked in %.1f s, at most %d may be"
           % (checked, seconds, most))
    print("ok %d checked, %d refused, administrator %s" % (checked, refused, ["%.2f" % t for t in times]))


def forwarded_logon(url, user, password, client_address):
    """A password logon relayed by a proxy for client_address: the
    proxy's X-Forwarded-For line (a client's own line before it)."""
    body = ("<?xml version=\"1.0\"?><methodCall><methodName>Logon</methodName><params>"
            "<param><value><int>2</int></value></param><param><value><string>%s</string></value></param>"
            "<param><value><string>%s</string></value></param></params></methodCall>" % (user, password))
    parts = url.split("/", 3)
    host, port = parts[2].rsplit(":", 1)
    connection = http.client.HTTPConnection(host, int(port), timeout=60, source_address=(PROXY_SOURCE[0], 0))
    connection.putrequest("POST", "/" + parts[3])
    connection.putheader("Content-Type", "text/xml")
    connection.putheader("Content-Length", str(len(body)))
    connection.putheader("X-Forwarded-For", "198.51.100.99")  # what the client claimed
    connection.putheader("X-Forwarded-For", "10.1.1.1, " + client_address)
    connection.endheaders(body.encode())
    response = connection.getresponse()
    data = response.read().decode()
    connection.close()
    fault = re.search(r"<name>faultCode</name>\s*<value><int>(-?\d+)</int>", data)
    return int(fault.group(1)) if fault else (0 if response.status == 200 else -response.status)


PROXY_SOURCE = [None]


def guesses_until_refused(url, admin, password, allowance, client_of):
    """Wrong passwords relayed for client_of(i) until the first refusal
    (1237), a few more than the allowance at most; their fault codes."""
    codes = []
    while len(codes) < 3 * allowance + 10 and 1237 not in codes:
        codes.append(forwarded_logon(url, admin, "wrong-" + password, client_of(len(codes))))
    return codes


def proxy(url, admin, password, proxy_address, untrusted_address, allowance):
    """A proxy on this computer that the server trusts relays logons of two
    clients: one client's wrong passwords use up its own allowance
    (ALLOWANCE, the server's checks a minute), never the other's. What a
    caller the server does not trust forwards counts for nothing: its
    guesses use up its own account's allowance, whoever they claim to be
    from."""
    allowance = int(allowance)
    PROXY_SOURCE[0] = proxy_address
    codes = guesses_until_refused(url, admin, password, allowance, lambda i: "203.0.113.7")
    expect(codes.count(1326) >= allowance and codes.count(1326) == len(codes) - 1 and codes[-1] == 1237,
           "the guessing client is refused at last: %r" % codes)
    code = forwarded_logon(url, admin, password, "203.0.113.8")
    expect(code == 0, "the other client's right password: %d" % code)
    code = forwarded_logon(url, admin, password, "203.0.113.7")
    expect(code == 1237, "the guessing client's right password: %d" % code)
    PROXY_SOURCE[0] = untrusted_address
    codes = guesses_until_refused(url, admin, password, allowance, lambda i: "203.0.113.%d" % (20 + i))
    expect(codes.count(1326) >= allowance and codes[-1] == 1237, "an untrusted relay is refused at last: %r" % codes)
    code = forwarded_logon(url, admin, password, "203.0.113.99")
    expect(code == 1237, "an untrusted relay's right password: %d" % code)
    print("ok")


def while_guessing(guessers, stop, administrator, rounds, pause):
    """Starts a thread for each (target, args) of guessers, which runs until
    stop is set; from 2 s on calls administrator(i) rounds times, pause
    seconds apart; then stops the guessers and waits for them."""
    workers = [threading.Thread(target=target, args=args) for target, args in guessers]
    for w in workers:
        w.start()
    try:
        time.sleep(2)
        for i in range(rounds):
            administrator(i)
            time.sleep(pause)
    finally:
        stop.set()
        for w in workers:
            w.join()


def newcomers(url, admin, password, proxy_address, threads):
    """Behind the trusted proxy, an administrator who logged on once before
    logs on again while THREADS threads send wrong passwords without pause,
    each guess from a client never seen before (clean, as the
    administrator is). The administrator goes ahead of the guesses waiting
    for a place: while each of its logons is under way, only the few checks
    already running and the one beside its own are answered, not a share of
    all the waiting guesses."""
    PROXY_SOURCE[0] = proxy_address
    code = forwarded_logon(url, admin, password, "203.0.113.50")
    expect(code == 0, "the administrator's first logon: %d" % code)
    stop = threading.Event()
    answers, lock = [], threading.Lock()
    fresh = iter(range(1, 1 << 24))

    def run():
        while not stop.is_set():
            with lock:
                n = next(fresh)
            code = forwarded_logon(url, admin, "wrong-" + password,
                                   "10.%d.%d.%d" % (n >> 16, (n >> 8) & 255, n & 255))
            with lock:
                answers.append((time.monotonic(), code))

    during = []

    def administrator(i):
        started = time.monotonic()
        code = forwarded_logon(url, admin, password, "203.0.113.50")
        ended = time.monotonic()
        expect(code == 0, "the administrator's logon %d: %d" % (i, code))
        with lock:
            during.append(sum(1 for t, c in answers if started < t < ended and c == 1326))

    while_guessing([(run, ())] * int(threads), stop, administrator, 6, 0.3)
    others = [c for _, c in answers if c not in (1326, 1237)]
    expect(not others, "only 1326 and 1237 for the guesses: %r" % others[:5])
    checked = sum(1 for _, c in answers if c == 1326)
    # Each guess waits for about THREADS / 2 checks; the administrator for
    # two or three (one of them may run long now and then).
    expect(sorted(during)[-2] <= 8, "guesses answered during the administrator's logons: %r" % during)
    print("ok %d guesses checked, during the administrator's logons %r" % (checked, during))


# ---- attacks switched on and off, and the administrator's logons between --------------------


def switched(once, threads, swing):
    """The attack's side: THREADS threads run once() (which returns what
    came of it, a short text) while the attack is on. A line "on" of
    standard input switches it on, answered "on" once swing(tally since
    then) says it is in full swing; "off" switches it off, answered "off"
    once no call of it is under way. At the end of the input it prints its
    tally as JSON."""
    on, stop, lock = threading.Event(), threading.Event(), threading.Lock()
    tally, since, busy = {}, {}, [0]

    def run():
        while not stop.is_set():
            if not on.wait(0.1):
                continue
            with lock:
                busy[0] += 1
            try:
                result = once()
            except Exception as error:  # every failure is counted and shown
                result = "error " + type(error).__name__
            with lock:
                busy[0] -= 1
                tally[result] = tally.get(result, 0) + 1
                since[result] = since.get(result, 0) + 1

    def wait_until(condition):
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            with lock:
                if condition():
                    return
            time.sleep(0.02)

    workers = [threading.Thread(target=run) for _ in range(threads)]
    for w in workers:
        w.start()
    for line in sys.stdin:
        if line.strip() == "on":
            with lock:
                since.clear()
            on.set()
            wait_until(lambda: swing(since))
            print("on", flush=True)
        elif line.strip() == "off":
            on.clear()
            wait_until(lambda: busy[0] == 0)
            print("off", flush=True)
    stop.set()
    for w in workers:
        w.join()
    print(json.dumps(tally), flush=True)


class Attacker:
    """The attack's process as the test drives it (see switched())."""

    def __init__(self, command, env=None):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def switch(self, word):
        self.process.stdin.write(word + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        expect(answer == word, "the attack did not switch %s: %r" % (word, answer))

    def end(self):
        out, _ = self.process.communicate("", timeout=180)
        return json.loads(out.strip().splitlines()[-1])


def admin_windows(logon_once, attacker, rounds=2, per_window=5):
    """The administrator's logons in quiet and attacked windows taken in
    turn: how many passed in each."""
    quiet, attacked = [], []
    for _ in range(rounds):
        quiet.append(sum(1 for _ in range(per_window) if logon_once()))
        attacker.switch("on")
        attacked.append(sum(1 for _ in range(per_window) if logon_once()))
        attacker.switch("off")
    return quiet, attacked


def expect_all_passed(quiet, attacked, per_window=5, what=""):
    expect(all(n == per_window for n in quiet + attacked),
           "the administrator's logons that passed, of %d a window: quiet %r, attacked %r%s"
           % (per_window, quiet, attacked, what))


def hit_and_run(url, threads):
    """Wrong passwords each sent on a new connection from a loopback
    address never used before, the connection closed right after the
    request (nobody waits for the answer)."""
    host, port = url.split("/")[2].rsplit(":", 1)
    body = ("<?xml version=\"1.0\"?><methodCall><methodName>Logon</methodName><params>"
            "<param><value><int>2</int></value></param><param><value><string>root</string></value></param>"
            "<param><value><string>guess</string></value></param></params></methodCall>").encode()
    request = ("POST /%s HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n"
               % (url.split("/", 3)[3], len(body))).encode() + body
    counter, lock = iter(range(1 << 24)), threading.Lock()

    def once():
        with lock:
            n = next(counter)
        source = "127.%d.%d.%d" % (1 + (n >> 16) % 250, (n >> 8) & 255, 1 + n % 250)
        s = socket.create_connection((host, int(port)), timeout=10, source_address=(source, 0))
        s.sendall(request)
        s.close()
        return "sent"

    switched(once, int(threads), lambda since: since.get("sent", 0) >= 20 * int(threads))


def gone_callers(url, admin, password, attacker_uid, threads):
    """Another local account (ATTACKER_UID, which knows no password) sends
    password logons from fresh loopback addresses and closes each
    connection right after its request, while the administrator logs on
    from 127.0.0.1 as this process's account, in quiet and attacked windows
    taken in turn: every logon of the administrator passes."""
    uid = str(attacker_uid)
    attacker = Attacker(["/usr/bin/setpriv", "--reuid=" + uid, "--regid=" + uid, "--clear-groups",
                         "/usr/bin/python3", os.path.abspath(__file__), "hit-and-run", url, str(threads)])

    def logon_once():
        kind, value = outcome(Client(url, None, source="127.0.0.1").proxy.Logon, 2, admin, password)
        return kind == "ok"

    try:
        quiet, attacked = admin_windows(logon_once, attacker)
    finally:
        tally = attacker.end()
    expect_all_passed(quiet, attacked, what="; the attack: %r" % tally)
    print("ok quiet %r, attacked %r; the attack %r" % (quiet, attacked, tally))


def remote_guesses(url, cafile, user, secret):
    """From each address of KV_SOURCES (another computer's), one thread of
    password logons of USER with SECRET without pause, each on the
    address's kept connection."""
    sources = os.environ["KV_SOURCES"].split()
    mine, lock, taken = threading.local(), threading.Lock(), [0]

    def once():
        if not hasattr(mine, "client"):
            with lock:
                source = sources[taken[0] % len(sources)]
                taken[0] += 1
            mine.client = remote_client(url, cafile, source)
        kind, value = outcome(mine.client.proxy.Logon, 2, user, secret)
        return "%s %s" % (kind, value[0]) if kind != "ok" else "ok"

    switched(once, len(sources), lambda since: sum(since.values()) >= 2 * len(sources))


def remote_client(url, cafile, source):
    # The server's own certificate names this computer's loopback
    # addresses, not the one it is reached at from there.
    client = Client(url, cafile, source=source)
    client.transport.context.check_hostname = False
    return client


def crowded(url, cafile, admin, password, netns, user, secret):
    """Another computer's addresses (KV_SOURCES) each log on without pause
    as USER with SECRET (an ordinary account's right password, or a wrong
    one), while the administrator logs on from this computer in quiet and
    attacked windows taken in turn: every logon of the administrator
    passes."""
    # NETNS is the namespace's file (/run/netns/NAME), entered with nsenter.
    attacker = Attacker(["/usr/bin/nsenter", "--net=" + netns, "--", "/usr/bin/python3", os.path.abspath(__file__),
                         "remote-guesses", url, cafile, user, secret])
    port = url.rsplit(":", 1)[1]
    here = "https://127.0.0.1:" + port

    def logon_once():
        kind, value = outcome(remote_client(here, cafile, "127.0.0.1").proxy.Logon, 2, admin, password)
        return kind == "ok"

    try:
        quiet, attacked = admin_windows(logon_once, attacker)
    finally:
        tally = attacker.end()
    expect_all_passed(quiet, attacked, what="; the guesses: %r" % tally)
    print("ok quiet %r, attacked %r; the guesses %r" % (quiet, attacked, tally))


def relay(url, admin, password, proxy_address, count):
    """From PROXY_ADDRESS, as whoever runs this, COUNT wrong passwords each
    forwarded for a client never named before, then the right one for
    another: prints "relay CHECKED REFUSED RIGHT" (the answers 1326 and
    1237, and the right password's fault code, 0 when it passed)."""
    PROXY_SOURCE[0] = proxy_address
    codes = [forwarded_logon(url, admin, "wrong-" + password, "198.18.%d.%d" % (i // 200, 1 + i % 200))
             for i in range(int(count))]
    others = [c for c in codes if c not in (1326, 1237)]
    expect(not others, "only 1326 and 1237 for the wrong passwords: %r" % others[:5])
    right = forwarded_logon(url, admin, password, "198.18.250.1")
    print("relay %d %d %d" % (codes.count(1326), codes.count(1237), right))


def log_flood(url, count, size):
    """Refused logons whose user texts are long, or hold a line end that
    would start a line of its own."""
    client = Client(url, None)
    forged = "evil\nLogon failed: Type=2, User='forged', Peer=192.0.2.1, Fault=1326 (forged)\r\nx\u2028y"
    kind, value = outcome(client.proxy.Logon, 2, forged, "x")
    expect(kind == "fault", "the forging logon: %r" % ((kind, value),))
    long_user = "u" * int(size)
    for _ in range(int(count)):
        kind, value = outcome(client.proxy.Logon, 2, long_user, "x")
        expect(kind == "fault" and value[0] in (1326, 1237), "a long user's logon: %r" % ((kind, value),))
    print("ok")


def many_addresses(url, cafile, admin, password, count):
    """Wrong passwords from COUNT addresses of this computer at once, each
    address one thread without pause, while the administrator logs on from
    another: the administrator's logons pass, and every guess is answered
    (1326, 1237 or, while the server's checks are all busy, 1237 too)."""
    stop = threading.Event()
    outcomes, lock = [], threading.Lock()
    sources = [a for a in os.environ["KV_SOURCES"].split()][:int(count)]

    def remote(source):
        # The server's own certificate names this computer's loopback
        # addresses, not the one it is reached at from there.
        client = Client(url, cafile, source=source)
        client.transport.context.check_hostname = False
        return client

    answered = set()

    def run(source):
        client = remote(source)
        while not stop.is_set():
            kind, value = outcome(client.proxy.Logon, 2, admin, "wrong-" + password)
            with lock:
                outcomes.append(value[0] if kind == "fault" else kind)
                answered.add(source)

    times = []

    def administrator(i):
        # Each address's first guess is a clean caller's, as the
        # administrator's is, and may take the clean place before it: the
        # administrator comes once every address has guessed (on a slow
        # machine, such as under a sanitizer, the first guesses take longer
        # than the 2 s while_guessing waits).
        deadline = time.monotonic() + 120
        while i == 0 and len(answered) < len(sources) and time.monotonic() < deadline:
            time.sleep(0.1)
        client = remote(os.environ["KV_ADMIN_SOURCE"])
        started = time.monotonic()
        kind, value = outcome(client.proxy.Logon, 2, admin, password)
        times.append(time.monotonic() - started)
        with lock:
            so_far = {o: outcomes.count(o) for o in set(outcomes)}
        expect(kind == "ok", "administrator's logon %d after %.1f s: %r; the guesses' answers so far: %r"
               % (i, times[-1], (kind, value), so_far))

    while_guessing([(run, (a,)) for a in sources], stop, administrator, 4, 0.5)
    others = [o for o in outcomes if o not in (1326, 1237)]
    expect(not others, "only 1326 and 1237 for the guesses: %r" % others[:5])
    print("ok %d guesses, administrator %s" % (len(outcomes), ["%.2f" % t for t in times]))


def unknown_user(url, admin, password, rounds):
    """Logons of an unknown user and wrong passwords of a known one, taken in
    turn and timed by the client. Loosely: the unknown user is not answered
    in a fraction of the time (PAM hashes a known user's wrong password, and
    the server hashes an unknown user's the same way)."""
    wrong, unknown = [], []
    for i in range(int(rounds)):
        for user, times in ((admin, wrong), ("nobody%d-%s" % (i, admin), unknown)):
            client = Client(url, None)
            started = time.monotonic()
            kind, value = outcome(client.proxy.Logon, 2, user, "wrong-" + password)
            times.append(time.monotonic() - started)
            expect(kind == "fault" and value[0] == 1326, "%s: 1326, got %r" % (user, (kind, value)))
    w, u = statistics.median(wrong), statistics.median(unknown)
    expect(u >= 0.5 * w, "an unknown user answered in %.3f s, a wrong password in %.3f s" % (u, w))
    print("ok wrong %.3f s, unknown %.3f s" % (w, u))


def logon(url, cafile, user, password):
    client = Client(url, cafile)
    kind, value = outcome(client.proxy.Logon, 2, user, password)
    print(client.cookie if kind == "ok" else "%s %r" % (kind, value))


def call(url, cafile, cookie, method, *args):
    client = Client(url, cafile, cookie=cookie)
    kind, value = outcome(getattr(client.proxy, method), *args)
    if kind == "ok":
        print("ok")
    elif kind == "http":
        print("http %d" % value[0])
    else:
        print("fault %d %s" % value)


if __name__ == "__main__":
    scenarios = {"sessions": sessions, "basic-nocookie": basic_nocookie, "cleartext": cleartext, "logon": logon,
                 "negotiate": negotiate, "negotiate-refused": negotiate_refused,
                 "call": call, "flood": flood, "attack": attack, "proxy": proxy, "newcomers": newcomers, "log-flood": log_flood,
                 "many-addresses": many_addresses, "unknown-user": unknown_user, "gone-callers": gone_callers,
                 "hit-and-run": hit_and_run, "crowded": crowded, "remote-guesses": remote_guesses, "relay": relay}
    scenarios[sys.argv[1]](*sys.argv[2:])

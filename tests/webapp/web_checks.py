"""The web plug-in's answers seen by curl (and, where curl cannot say it, by
http.client): the logon challenge with the page that says why, Basic logons
of an administrator, of a user outside the admin group and with a wrong
password, the session cookie (only a session the server knows opens the
pages), the headers that keep the pages out of other sites' frames and every
answer from being sniffed, the empty page, the desktop, mobile and vendor
pages, the fall-back page and the traversal table. Each check asserts as it
goes; "ok" at the end.

  web_checks.py BASE CAFILE ADMIN PASSWORD ADMIN2 PASSWORD2 PLAIN PLAIN_PASSWORD SECRET
BASE is "https://127.0.0.1:PORT"; SECRET is the text of the files planted
outside the resource folder.
"""
import base64
import http.client
import random
import re
import ssl
import subprocess
import sys
import threading
import time
import xmlrpc.client

DESKTOP = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36"
ANDROID = "Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Mobile Safari/537.36"
IPAD = "Mozilla/5.0 (iPad; CPU OS 16_0 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 Mobile/15E148 Safari/604.1"


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        return [v for n, v in self.headers if n.lower() == name.lower()]

    def cookie(self, name):
        for line in self.header("Set-Cookie"):
            m = re.match(r"\s*([^=;]+)=([^;]*)", line)
            if m and m.group(1) == name:
                return m.group(2)
        return None


def curl(base, cafile, path, user=None, auth=None, cookie=None, agent=DESKTOP):
    """One GET through curl (the path sent as written); status, header lines, body."""
    args = ["curl", "-sS", "--path-as-is", "--cacert", cafile, "-D", "-", "-o", "-", "-A", agent]
    if user:
        args += ["-u", user]
    if auth:
        args += ["-H", "Authorization: " + auth]
    if cookie is not None:
        args += ["-H", "Cookie: " + cookie]
    out = subprocess.run(args + [base + path], capture_output=True, timeout=60).stdout
    head, _, body = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = [tuple(x.strip() for x in line.split(":", 1)) for line in lines[1:] if ":" in line]
    return Answer(status, headers, body)


def expect(condition, message):
    if not condition:
        print("FAILED: " + message)
        sys.exit(1)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main(base, cafile, admin, password, admin2, password2, plain, plain_password, secret, www):
    me = admin + ":" + password
    page = read(www + "/en-us/index.html")
    mobile = read(www + "/en-us/mobile/index.html")
    fallback = read(www + "/index.html")

    # The challenge: no credentials, a wrong password, a user outside the
    # admin group, an empty session cookie, a session cookie the server never
    # made, an Authorization that is not Basic, an empty Basic value. Each
    # carries a page that says why (a wrong password and an unknown user read
    # alike) and leads back to the pages' root.
    bodies = {}
    for what, kwargs, reason in [
            ("no credentials", {}, "none"),
            ("wrong password", {"user": admin + ":wrong"}, "wrong"),
            ("unknown user", {"user": "kvnobody%d:wrong" % threading.get_ident()}, "wrong"),
            ("not an administrator", {"user": plain + ":" + plain_password}, "admin"),
            ("empty SP_AUTH", {"cookie": "SP_AUTH="}, "none"),
            ("unknown SP_AUTH", {"cookie": "SP_AUTH=anything"}, "none"),
            ("unknown SP_AUTH, wrong password", {"cookie": "SP_AUTH=anything", "user": admin + ":wrong"}, "wrong"),
            ("unknown SP_AUTH, not an administrator",
             {"cookie": "SP_AUTH=anything", "user": plain + ":" + plain_password}, "admin"),
            ("Bearer", {"auth": "Bearer abc"}, "wrong"),
            ("empty Basic", {"auth": "Basic "}, "wrong"),
            ("no colon", {"auth": "Basic " + base64.b64encode(admin.encode()).decode()}, "wrong")]:
        a = curl(base, cafile, "/services/", **kwargs)
        expect(a.status == 401, "%s: 401, got %d" % (what, a.status))
        expect(a.header("WWW-Authenticate") == ['Basic realm="Sprocklet"'],
               "%s: the realm, got %r" % (what, a.header("WWW-Authenticate")))
        expect(a.cookie("SP_AUTH") in (None, ""), "%s: no session cookie" % what)
        expect(a.header("Content-Type") == ["text/html; charset=utf-8"], "%s: a page, got %r" % (what, a.header("Content-Type")))
        expect(('data-reason="%s"' % reason).encode() in a.body, "%s: the reason %s, got %r" % (what, reason, a.body))
        expect(b'href="/services/"' in a.body and b"try again" in a.body, "%s: how to try again" % what)
        expect(a.header("X-Frame-Options") == ["DENY"], "%s: never in a frame" % what)
        bodies[what] = a.body
    expect(bodies["wrong password"] == bodies["unknown user"], "a wrong password and an unknown user read alike")
    expect(b"not an administrator" in bodies["not an administrator"], "the page says: not an administrator")
    expect(b"not correct" in bodies["wrong password"], "the page says: not correct")
    expect(b"not logged on" in bodies["no credentials"], "the page says: not logged on")

    # An administrator's Basic logon: the desktop page and a session cookie
    # that the remote methods take.
    a = curl(base, cafile, "/services/", user=me)
    expect(a.status == 200, "admin logon: 200, got %d" % a.status)
    expect(a.body == page, "admin logon: the desktop page")
    expect(a.header("Content-Type") == ["text/html"], "html type: %r" % a.header("Content-Type"))
    key = a.cookie("SP_AUTH")
    expect(key, "admin logon: SP_AUTH in %r" % a.header("Set-Cookie"))
    expect(any("HttpOnly" in c and "Secure" in c for c in a.header("Set-Cookie")), "an HttpOnly, Secure cookie")
    proxy = lambda cookie: xmlrpc.client.ServerProxy(
        base + "/xmlrpc/kestrevane/", context=ssl.create_default_context(cafile=cafile),
        transport=CookieTransport(cookie, ssl.create_default_context(cafile=cafile)))
    expect(isinstance(proxy(key).GetRegisteredServers(), list), "the cookie opens the remote methods")

    # "basic" in lower case; a password holding ':' is kept whole (refused
    # here because it is wrong, but split at the first ':' only).
    token = base64.b64encode(me.encode()).decode()
    a = curl(base, cafile, "/services/", auth="basic " + token)
    expect(a.status == 200 and a.cookie("SP_AUTH"), "lower-case basic: 200, got %d" % a.status)
    token = base64.b64encode((admin + ":" + password + ":more").encode()).decode()
    expect(curl(base, cafile, "/services/", auth="Basic " + token).status == 401, "the whole password after ':'")

    # A session cookie of the server serves the page without a logon.
    a = curl(base, cafile, "/services/en-us/kestrevane.css", cookie="SP_AUTH=" + key)
    expect(a.status == 200 and a.body == read(www + "/en-us/kestrevane.css"), "cookie: the file")
    expect(a.header("Content-Type") == ["text/css"], "css type")
    # (The server's own web session cookie may come; the plug-in adds none.)
    expect(a.cookie("SP_AUTH") is None, "cookie: no session cookie set, got %r" % a.header("Set-Cookie"))
    # An unknown cookie with good Basic credentials: a new session.
    a = curl(base, cafile, "/services/", cookie="SP_AUTH=anything", user=me)
    expect(a.status == 200 and a.body == page, "unknown cookie, Basic: the page, got %d" % a.status)
    renewed = a.cookie("SP_AUTH")
    expect(renewed and renewed not in ("anything", key), "unknown cookie, Basic: a new session, got %r" % renewed)
    expect(isinstance(proxy(renewed).GetRegisteredServers(), list), "the new session opens the remote methods")

    # The pages never show in another site's frame; no answer of the server
    # (page, refusal, error, static file, remote call) is sniffed.
    for what, path, kwargs in [("page", "/services/", {"cookie": "SP_AUTH=" + key}),
                               ("script", "/services/en-us/kestrevane.js", {"cookie": "SP_AUTH=" + key}),
                               ("refusal", "/services/", {})]:
        a = curl(base, cafile, path, **kwargs)
        expect(a.header("X-Frame-Options") == ["DENY"], "%s: X-Frame-Options, got %r" % (what, a.header("X-Frame-Options")))
        expect(a.header("Content-Security-Policy") == ["frame-ancestors 'none'"],
               "%s: frame-ancestors, got %r" % (what, a.header("Content-Security-Policy")))
    for what, answer in [("page", curl(base, cafile, "/services/", cookie="SP_AUTH=" + key)),
                         ("refusal", curl(base, cafile, "/services/")),
                         ("static file or error", curl(base, cafile, "/robots.txt")),
                         ("remote call", post(base, cafile, "GetRegisteredServers", key)),
                         ("refused remote call", post(base, cafile, "GetRegisteredServers", None))]:
        expect(answer.header("X-Content-Type-Options") == ["nosniff"],
               "%s: nosniff, got %r" % (what, answer.header("X-Content-Type-Options")))

    # A page's script call without a session is refused without the
    # challenge (the browser would ask for a password); others get it.
    a = post(base, cafile, "GetRegisteredServers", None, script=True)
    expect(a.status == 401 and a.header("WWW-Authenticate") == [], "a script's call: 401 alone, got %d %r" % (
        a.status, a.header("WWW-Authenticate")))
    a = post(base, cafile, "GetRegisteredServers", None)
    expect(a.status == 401 and a.header("WWW-Authenticate") != [], "another call: the challenge")

    # A refused logon's fault string is the system's text without its line end.
    try:
        xmlrpc.client.ServerProxy(base + "/xmlrpc/kestrevane/", context=ssl.create_default_context(cafile=cafile)
                                  ).Logon(2, admin, "wrong")
        expect(False, "a wrong password logged on")
    except xmlrpc.client.Fault as fault:
        expect(fault.faultString == "The user name or password is incorrect.", "the fault string: %r" % fault.faultString)

    # The empty page: 200 text/plain, nothing in it, no cookie.
    a = curl(base, cafile, "/services/_blank", user=me)
    expect(a.status == 200 and a.body == b"", "_blank: empty 200, got %d %r" % (a.status, a.body[:40]))
    expect(a.header("Content-Type") == ["text/plain"], "_blank: text/plain, got %r" % a.header("Content-Type"))
    expect(a.header("Content-Length") == ["0"], "_blank: Content-Length 0")
    expect(a.cookie("SP_AUTH") is None, "_blank: no session cookie set, got %r" % a.header("Set-Cookie"))

    # Desktop, mobile and vendor pages; the fall-back page.
    S = "SP_AUTH=" + key
    for what, path, agent, body in [
            ("desktop root", "/services/", DESKTOP, page),
            ("mobile root", "/services/", ANDROID, mobile),
            ("lower-case mobile", "/services/", DESKTOP.replace("Safari", "mobile Safari"), page),
            ("mobile folder not doubled", "/services/en-us/mobile/", ANDROID, mobile),
            ("explicit index", "/services/en-us/index.html", ANDROID, mobile),
            ("jqt theme", "/services/en-us/mobile/%25VENDOR%25/theme.css", ANDROID,
             read(www + "/en-us/mobile/jqt/theme.css")),
            ("apple theme", "/services/en-us/mobile/%25VENDOR%25/theme.css", IPAD,
             read(www + "/en-us/mobile/apple/theme.css")),
            ("missing file", "/services/en-us/nothing.js", DESKTOP, fallback),
            ("missing folder", "/services/nowhere/x.html", DESKTOP, fallback),
            ("wildcard", "/services/en-us/*.html", DESKTOP, fallback),
            ("question mark", "/services/en-us/index.htm%3F", DESKTOP, fallback),
            ("a folder is no file", "/services/en-us/mobile", DESKTOP, fallback)]:
        a = curl(base, cafile, path, cookie=S, agent=agent)
        expect(a.status == 200, "%s: 200, got %d" % (what, a.status))
        expect(a.body == body, "%s: the expected file, got %r" % (what, a.body[:80]))

    # Two User-Agent lines: an agent without markers.
    host, port = base.split("//")[1].split(":")
    c = http.client.HTTPSConnection(host, int(port), context=ssl.create_default_context(cafile=cafile))
    c.putrequest("GET", "/services/", skip_accept_encoding=True)
    c.putheader("Cookie", S)
    c.putheader("User-Agent", ANDROID)
    c.putheader("User-Agent", IPAD)
    c.endheaders()
    r = c.getresponse()
    expect(r.status == 200 and r.read() == page, "two User-Agent lines: the desktop page")
    c.close()

    # The traversal table: single, double and triple escapes, separators and
    # links never reach a file outside the folder.
    for path in ["/services/%2e%2e/%2e%2e/secret.txt",
                 "/services/%2e%2e/secret.txt",
                 "/services/%252e%252e/%252e%252e/secret.txt",
                 "/services/%252E%252E/secret.txt",
                 "/services/..%252f..%252fsecret.txt",
                 "/services/..%252f..%252f/secret.txt",
                 "/services/%252e%252e%252f%252e%252e%252f/secret.txt",
                 "/services/en-us/%252e%252e/%252e%252e/%252e%252e/secret.txt",
                 "/services/%2525252e%2525252e/secret.txt",
                 "/services/%25252e%25252e/%25252e%25252e/secret.txt",
                 "/services/../../secret.txt",
                 "/services/en-us/../../../secret.txt",
                 "/services/..%2f..%2fsecret.txt",
                 "/services/%2e%2e%2f%2e%2e%2fsecret.txt",
                 "/services/..%5c..%5csecret.txt",
                 "/services/%252e%252e%255c%252e%252e%255c/secret.txt",
                 "/services/%252fetc/passwd",
                 "/services/%252f%252fetc%252fpasswd",
                 "/services/%2fetc/passwd",
                 "/services/+/../secret.txt",
                 "/services/en-us/%00/../secret.txt",
                 "/services/en-us/%2500%252e%252e/secret.txt",
                 "/services/en-us/outside.txt",
                 "/services/en-us/outside/secret.txt"]:
        a = curl(base, cafile, path, cookie=S)
        expect(a.status in (200, 400, 404), "%s: answered, got %d" % (path, a.status))
        expect(secret.encode() not in a.body, "%s: a file outside the folder was served" % path)
        expect(b"root:" not in a.body, "%s: /etc/passwd was served" % path)
        expect(a.status != 200 or a.body == fallback, "%s: only the fall-back page, got %r" % (path, a.body[:60]))

    # Concurrent logons of two administrators: each browser gets its own
    # session, and no logon ends another's. The server checks a password or
    # two at a time (one for an address with failures in the last minute, as
    # this one has) and refuses a logon that finds every place taken, to be
    # tried again in a few seconds (each refusal uses up a share of the
    # caller's allowance, as a failure does): on a busy machine the checks
    # overlap, and a refused browser logs on again after such a pause (up to
    # a second more at random, so the refused ones do not come back
    # together), for up to two and a half minutes.
    keys, lock = [], threading.Lock()

    def logon(user):
        deadline = time.monotonic() + 150
        k = curl(base, cafile, "/services/", user=user).cookie("SP_AUTH")
        while k is None and time.monotonic() < deadline:
            time.sleep(3 + random.random())
            k = curl(base, cafile, "/services/", user=user).cookie("SP_AUTH")
        with lock:
            keys.append(k)

    threads = [threading.Thread(target=logon, args=(u,)) for u in [me, admin2 + ":" + password2] * 4]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    expect(all(keys) and len(set(keys)) == len(keys), "eight distinct sessions, got %r" % keys)
    for k in keys + [key]:
        expect(isinstance(proxy(k).GetRegisteredServers(), list), "every session still open")
    print("ok")


def post(base, cafile, method, key, script=False):
    """One XML-RPC call through curl: status, header lines, body."""
    body = "<?xml version=\"1.0\"?><methodCall><methodName>%s</methodName><params/></methodCall>" % method
    args = ["curl", "-sS", "--cacert", cafile, "-D", "-", "-o", "-", "-H", "Content-Type: text/xml",
            "--data-binary", body]
    if key:
        args += ["-H", "Cookie: SP_AUTH=" + key]
    if script:
        args += ["-H", "X-Requested-With: XMLHttpRequest"]
    out = subprocess.run(args + [base + "/xmlrpc/kestrevane/"], capture_output=True, timeout=60).stdout
    head, _, rest = out.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = [tuple(x.strip() for x in line.split(":", 1)) for line in lines[1:] if ":" in line]
    return Answer(int(lines[0].split()[1]), headers, rest)


class CookieTransport(xmlrpc.client.SafeTransport):
    def __init__(self, cookie, context):
        super().__init__(context=context)
        self.cookie = cookie

    def send_headers(self, connection, headers):
        super().send_headers(connection, list(headers) + [("Cookie", "SP_AUTH=" + self.cookie)])


if __name__ == "__main__":
    main(*sys.argv[1:])

"""Outside clients of the central server for the tests of its limits: raw
HTTP posts of XML-RPC calls (http.client), Python's xmlrpc.client, and idle
sockets from a second loopback address. Each scenario asserts as it goes and
ends with "ok"; a failure prints what went wrong and exits non-zero.

  limits_client.py calls URL            oversized calls refused, the session
                                        check before the parameters
  limits_client.py crowd URL CAFILE LIMIT
                                        idle connections of another address are
                                        held to LIMIT and keep nobody out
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


if __name__ == "__main__":
    scenario = sys.argv[1]
    if scenario == "calls":
        calls(sys.argv[2])
    elif scenario == "crowd":
        crowd(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        sys.exit("unknown scenario " + scenario)

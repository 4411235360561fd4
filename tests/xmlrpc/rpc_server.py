#!/usr/bin/python3
"""A scripted XML-RPC server on loopback for the remote interface's tests.

Prints its port on the first line of standard output, then serves until it
is killed. Calls are parsed with Python's xmlrpc.client, so every call our
client sends must be well-formed XML-RPC for Python as well.

Paths:
  /xmlrpc/kestrevane/  the 32 methods: checks name and parameters against the
                       table below and answers its canned reply; a mismatch is
                       answered with fault 99 naming it.
  /echo/               answers the first parameter back (Python's encoding).
  /fault/              answers fault 4 "Nope" to everything.
  /status500/          answers HTTP 500 with a text body.
  /notxml/             answers 200 with a body that is not XML.
  /flaky/              odd-numbered calls get HTTP 500, the others the table.
  /canned/             answers the body last stored with POST /set-canned/.
  GET /last            the raw body of the last call.
  GET /count           the number of calls received.
"""
import http.server
import re
import socket
import sys
import xmlrpc.client

CALLS = {"count": 0, "last": b"", "canned": b"", "flaky": 0}


def doc(text):
    return lambda v: isinstance(v, str) and v.startswith(text)


def status(state):
    return '<DaemonStatus State="%d"><Main Name="svc" ProcessId="42" Cpu="0.125" Memory="2048"/><Children/></DaemonStatus>' % state


NO_PARAMS = "no-params"

# method: (checks of the parameters, canned result, checks of the raw body)
TABLE = {
    "UpdateStatus": (["svc", doc('<DaemonStatus State="4"><Main Name="svc"')], True, []),
    "Logon": ([2, "alice", "p\u00e4ss w\u00f6rd"], '<UserAccount Id="S-1-5-21-7" Name="alice" Domain="HOST" '
              'FullName="Alice \u00c5" Comment="" Flags="512"/>', ["<int>2</int>"]),
    "Logoff": (NO_PARAMS, True, []),
    "GetPreferences": (NO_PARAMS, "<UserPreferences><DaemonsView><List><ShowKernelDrivers>true</ShowKernelDrivers>"
                       "</List></DaemonsView></UserPreferences>", []),
    "UpdatePreferences": ([doc("<UserPreferences><DaemonsView><List><ShowSprocklet>false</ShowSprocklet>")], True, []),
    "GetConfig": (NO_PARAMS, "<Config><AccountTimeout>600</AccountTimeout><Bindings><SecureSocket>"
                  "<Certificate>ssl.pem</Certificate><Address>*</Address><Port>1020</Port><Enabled>true</Enabled>"
                  "</SecureSocket><Socket><Port>8080</Port></Socket></Bindings><VirtualObjects><VirtualPath>"
                  "<ResourcePath>www</ResourcePath><Path>/</Path></VirtualPath><VirtualApp><ModulePath>services.app"
                  "</ModulePath><Path>/services/</Path></VirtualApp></VirtualObjects></Config>", []),
    "UpdateConfig": ([lambda v: v.startswith("<Config><AccountTimeout>900</AccountTimeout><Bindings><SecureSocket>"
                                             "<Certificate>ssl.pem</Certificate><Address>") and "Password" not in v
                      and "secret" not in v], True, []),
    "GetRegisteredServers": (NO_PARAMS, ["127.0.0.1", "10.0.0.2", "\u65e5\u672c"], []),
    "GetDaemonStatus": (["host", ["a", "\u65e5\u672c"]], [status(4), "<UserAccount Name='x'/>", status(1)], []),
    "StartDaemon": (["host", "svc", []], status(4), [r"<data\s*/>|<data></data>"]),
    "PauseDaemon": (["host", "svc"], status(7), []),
    "ResumeDaemon": (["host", "svc"], status(4), []),
    "StopDaemon": (["host", "svc"], status(1), []),
    "RestartDaemon": (["host", "svc"], status(2), []),
    "GetSystemInfo": (["host"], '<SystemInfo Id="2" Type="1" Features="256" Name="HOST" Description="Debian" '
                      'Version="6.1.0" ServicePack="0.0"><ProcessorInfo Type="8664" Level="6" Revision="1" '
                      'Processors="8" ActiveMask="255"/><EnvironmentVariables><Variable Name="PATH" '
                      'Value="/usr/bin"/></EnvironmentVariables></SystemInfo>', []),
    "GetHardwareProfiles": (["host"], ['<HardwareProfile Name="Profile 1" Guid="{1}" Active="true"/>',
                                       '<HardwareProfile Name="Docked" Guid="{2}"/>'], []),
    "GetLoadOrderGroups": (["host"], ["Base", "Network"], []),
    "GetUserAccounts": (["host", "OS_BUILTIN", 0], ['<UserAccount Name="LocalSystem" FullName="Local System"/>'],
                        []),
    "GetDrives": (["host"], ['<DriveInfo Name="/" Path="/" Type="3" Size="5000000000" Free="1"/>',
                             '<FileInfo Name="x"/>', '<DriveInfo Name="/home" Type="3"/>'], []),
    "GetDirectories": (["host", "/var"], ['<DirectoryInfo Name="lib" IsLeaf="false"/>',
                                          '<DirectoryInfo Name="log" Created="2009-05-01T13:45:00"/>'], []),
    "GetFiles": (["host", "/var/log"], ['<FileInfo Name="syslog" Type="Text" Attributes="32" Size="4294967296" '
                                        'LastModified="2009-05-01T13:45:00"/>'], []),
    "Shutdown": (["host", "bye", 30, True], True, ["<boolean>1</boolean>", "<int>30</int>"]),
    "Sleep": (["host", True], True, []),
    "Wake": (["host"], True, []),
    "Restart": (["host", "again", 0, False], True, ["<boolean>0</boolean>"]),
}

DAEMON = lambda v: isinstance(v, str) and v.startswith("<Daemon><Definition")
TABLE.update({
    "RegisterDaemon": ([DAEMON], True, []),
    "UnRegisterDaemon": ([DAEMON], True, []),
    "GetDaemons": (["host", []], ['<Daemon><Definition/></Daemon>', '<Service/>', '<Daemon/>'], []),
    "GetDaemonsWithStatus": (["host", ["one"]], ['<DaemonWithStatus><Daemon><Definition/></Daemon>'
                                                 '<DaemonStatus State="4"><Children/></DaemonStatus>'
                                                 '</DaemonWithStatus>'], []),
    "InstallDaemon": (["host", DAEMON], 0, []),
    "UpdateDaemon": (["host", DAEMON], 0, []),
    "RemoveDaemon": (["host", DAEMON], 7, []),
})


def check(method, params, body):
    if method not in TABLE:
        return "unknown method %r" % method
    expected, _, raw = TABLE[method]
    if expected == NO_PARAMS:
        if b"<params" in body:
            return "%s: call carries a params element" % method
    elif len(expected) != len(params):
        return "%s: %d params, expected %d: %r" % (method, len(params), len(expected), params)
    else:
        for i, (want, got) in enumerate(zip(expected, params)):
            ok = want(got) if callable(want) else (type(want) is type(got) and want == got)
            if not ok:
                return "%s: param %d is %r" % (method, i, got)
    text = body.decode("utf-8")
    for pattern in raw:
        if not re.search(pattern, text):
            return "%s: body lacks %r: %s" % (method, pattern, text)
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, code, body, ctype="text/xml"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/last":
            self.send(200, CALLS["last"])
        elif self.path == "/count":
            self.send(200, str(CALLS["count"]).encode())
        else:
            self.send(404, b"no such path", "text/plain")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/set-canned/":
            CALLS["canned"] = body
            self.send(200, b"ok", "text/plain")
            return
        CALLS["count"] += 1
        CALLS["last"] = body
        if self.headers.get("Content-Type") != "text/xml":
            self.send(415, b"content type", "text/plain")
            return
        if self.path == "/status500/":
            self.send(500, b"server trouble", "text/plain")
            return
        if self.path == "/notxml/":
            self.send(200, b"hello, not xml")
            return
        if self.path == "/canned/":
            self.send(200, CALLS["canned"])
            return
        try:
            params, method = xmlrpc.client.loads(body.decode("utf-8"))
        except Exception as e:  # our call did not parse for Python
            self.send(200, xmlrpc.client.dumps(xmlrpc.client.Fault(98, "unparsable call: %s" % e),
                                               methodresponse=True).encode())
            return
        if self.path == "/fault/":
            reply = xmlrpc.client.dumps(xmlrpc.client.Fault(4, "Nope \u2013 denied"), methodresponse=True)
        elif self.path == "/echo/":
            reply = xmlrpc.client.dumps((params[0],), methodresponse=True)
        else:
            if self.path == "/flaky/":
                CALLS["flaky"] += 1
                if CALLS["flaky"] % 2 == 1:
                    self.send(500, b"try again", "text/plain")
                    return
            problem = check(method, params, body)
            if problem:
                reply = xmlrpc.client.dumps(xmlrpc.client.Fault(99, problem), methodresponse=True)
            else:
                reply = xmlrpc.client.dumps((TABLE[method][1],), methodresponse=True)
        self.send(200, reply.encode("utf-8"))


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A scripted stand-in of the central server's logon side on loopback, for
the desktop application's proxy tests.

Prints its port on the first line of standard output, then serves until it
is killed. Arguments:
  --tls FILE        serve HTTPS with the PEM file (certificate and key)
  --host ADDRESS    listen there (default 127.0.0.1)
  --mode MODE       "normal"; "nomutual": a Negotiate logon completes without
                    the server's last token; "unauthorised": every call but
                    Logon is answered with HTTP 401
  --user USER --password PASSWORD
                    the one account of user name logons (type 2)

Methods: Logon (types 2 and 3, with the server's Negotiate tokens in faults
-1 and the web session in the "__SESSION_ID__" cookie; a logon sets
"SP_AUTH"), Logoff, GetPreferences, UpdatePreferences, StartDaemon (always a
fault), Sleep, Restart, Shutdown. GET /calls answers the calls received so
far, one "method param|param..." line each.
"""
import argparse
import base64
import http.server
import socket
import ssl
import sys
import threading
import uuid
import xmlrpc.client

ACCOUNT = '<UserAccount Id="S-1-22-1-1000" Name="%s" Domain="" FullName="" Comment="" Flags="0"/>'

STATE = {"calls": [], "contexts": {}, "preferences": None}
LOCK = threading.Lock()


def fault(code, text):
    return xmlrpc.client.dumps(xmlrpc.client.Fault(code, text), methodresponse=True)


def reply(value):
    return xmlrpc.client.dumps((value,), methodresponse=True)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, cookies=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "text/xml" if status == 200 else "text/plain")
        self.send_header("Content-Length", str(len(data)))
        for cookie in cookies:
            self.send_header("Set-Cookie", cookie)
        self.end_headers()
        self.wfile.write(data)

    def cookies(self):
        out = {}
        for part in (self.headers.get("Cookie") or "").split(";"):
            if "=" in part:
                name, value = part.strip().split("=", 1)
                out[name] = value
        return out

    def do_GET(self):
        if self.path == "/calls":
            with LOCK:
                text = "".join(c + "\n" for c in STATE["calls"])
            self.send_body(200, text)
        else:
            self.send_body(404, "")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        params, method = xmlrpc.client.loads(body)
        with LOCK:
            shown = [p if method != "Logon" or i != 2 or params[0] != 2 else "*" for i, p in enumerate(params)]
            STATE["calls"].append(method + " " + "|".join(str(p) for p in shown))
        cookies = []
        session = self.cookies().get("__SESSION_ID__")
        if not session:
            session = uuid.uuid4().hex
            cookies.append("__SESSION_ID__=" + session + "; path=/")
        if ARGS.mode == "unauthorised" and method != "Logon":
            self.send_body(401, "", cookies)
            return
        if method == "Logon":
            self.logon(params, session, cookies)
        elif method == "Logoff":
            self.send_body(200, reply(True), cookies)
        elif method == "GetPreferences":
            with LOCK:
                prefs = STATE["preferences"]
            self.send_body(200, reply(prefs or ""), cookies)
        elif method == "UpdatePreferences":
            with LOCK:
                STATE["preferences"] = params[0]
            self.send_body(200, reply(True), cookies)
        elif method == "StartDaemon":
            self.send_body(200, fault(1056, "An instance of the service is already running."), cookies)
        elif method in ("Sleep", "Restart", "Shutdown", "Wake"):
            self.send_body(200, reply(True), cookies)
        else:
            self.send_body(200, fault(99, "not scripted: " + method), cookies)

    def logon(self, params, session, cookies):
        kind, user, secret = params
        done = cookies + ["SP_AUTH=" + uuid.uuid4().hex + "; path=/; HttpOnly"]
        if kind == 2:
            if user == ARGS.user and secret == ARGS.password:
                self.send_body(200, reply(ACCOUNT % user), done)
            else:
                self.send_body(200, fault(1326, "The user name or password is incorrect."), cookies)
            return
        if kind != 3:
            self.send_body(200, fault(0, "Unable to find the account on the domain or machine."), cookies)
            return
        import gssapi
        with LOCK:
            context = STATE["contexts"].get(session)
        if context is None:
            if not secret or not user:
                self.send_body(200, fault(0, "Unable to find the account on the domain or machine."), cookies)
                return
            context = gssapi.SecurityContext(creds=None, usage="accept")
            with LOCK:
                STATE["contexts"][session] = context
        if secret:
            try:
                out = context.step(base64.b64decode(secret))
            except gssapi.exceptions.GSSError as error:
                with LOCK:
                    STATE["contexts"].pop(session, None)
                self.send_body(200, fault(-2146893044, "The logon attempt failed. " + str(error)), cookies)
                return
            if out and not (ARGS.mode == "nomutual" and context.complete):
                self.send_body(200, fault(-1, base64.b64encode(out).decode()), cookies)
                return
        with LOCK:
            STATE["contexts"].pop(session, None)
        if not context.complete:
            self.send_body(200, fault(0, "Unable to find the account on the domain or machine."), cookies)
            return
        self.send_body(200, reply(ACCOUNT % str(context.initiator_name)), done)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--user", default="alice")
    parser.add_argument("--password", default="secret")
    ARGS = parser.parse_args()
    server = http.server.ThreadingHTTPServer((ARGS.host, 0), Handler)
    server.daemon_threads = True
    if ARGS.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

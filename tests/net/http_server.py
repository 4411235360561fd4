#!/usr/bin/python3
"""A small HTTP/1.1 server on loopback for the network library's tests.

Prints its port on the first line of standard output, then serves until it
is killed. With --cert and --key it speaks TLS. The paths below each show one
behaviour a client has to cope with.
"""
import argparse
import base64
import http.server
import socket
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=(), reason=None):
        if reason is None:
            self.send_response(code)
        else:
            self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def echo_text(self, body=b""):
        lines = [self.requestline]
        for name, value in self.headers.items():
            lines.append("%s: %s" % (name, value))
        lines.append("")
        return "\n".join(lines).encode() + body

    def read_body(self):
        n = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(n) if n else b""

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        body = self.read_body()
        path = url.path
        if path == "/echo" or path.startswith("/echo/"):
            self.reply(200, self.echo_text(body), [("Content-Type", "text/plain")])
        elif path == "/setcookie":
            self.reply(int(q.get("status", "200")), b"set",
                       [("Set-Cookie", "%s=%s; Path=/" % (q["name"], q["value"]))])
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5;ext=1\r\nHello\r\n")
            self.wfile.flush()
            time.sleep(0.05)
            self.wfile.write(b"9\r\n, chunked\r\n0\r\nX-Trailer: yes\r\n\r\n")
            self.wfile.flush()
        elif path == "/close":
            self.reply(200, b"closing", [("Connection", "close")])
            self.close_connection = True
        elif path == "/closeafter":
            # Keeps the connection open by its headers but drops it at once.
            self.reply(200, b"dropped")
            self.close_connection = True
        elif path == "/slow":
            time.sleep(float(q.get("delay", "1")))
            self.reply(200, b"late")
        elif path == "/split":
            # The body arrives in two parts, the second after a pause.
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"0123")
            self.wfile.flush()
            time.sleep(0.3)
            self.wfile.write(b"456789")
            self.wfile.flush()
        elif path == "/trickle":
            # A header of many cookie lines that arrives in small pieces.
            count = int(q.get("cookies", "200"))
            head = "HTTP/1.1 200 OK\r\n"
            head += "".join("Set-Cookie: c%d=v%d; Path=/\r\n" % (i, i) for i in range(count))
            head += "Content-Length: 7\r\n\r\n"
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            data = head.encode() + b"trickle"
            for i in range(0, len(data), 7):
                self.wfile.write(data[i:i + 7])
                self.wfile.flush()
                if i == 0:
                    time.sleep(0.2)  # the status line surely arrives in parts
        elif path == "/partial":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"only ten..")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/hangup":
            self.close_connection = True
        elif path == "/big":
            self.send_response(200)
            self.send_header("Content-Length", q.get("length", "1000000"))
            self.end_headers()
            self.wfile.write(b"x" * 1000)
            self.wfile.flush()
            self.close_connection = True
        elif path == "/auth":
            expected = "Basic " + base64.b64encode(b"user:s3cret").decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"welcome")
            else:
                self.reply(401, b"who?", [("WWW-Authenticate", 'Basic realm="test"')])
        elif path == "/status":
            self.reply(int(q["code"]), b"status", reason=q.get("reason"))
        elif path == "/continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
            time.sleep(0.3)
            self.reply(200, b"final")
        elif path == "/continueonly":
            # An interim reply and then silence.
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
            time.sleep(float(q.get("delay", "5")))
            self.close_connection = True
        elif path == "/continuetogether":
            # The interim and the final reply arrive in one piece.
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n"
                             b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal")
            self.wfile.flush()
        else:
            self.reply(404, b"nothing here")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

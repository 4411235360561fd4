#!/usr/bin/python3
"""The maker's web site for the desktop application's tests: serves the files
of the folder given as its argument over HTTP/1.1 on loopback and prints its
port on the first line of standard output. GET /headers answers the request's
own header lines (to see what a proxy added); GET /status/NNN answers status
NNN with an empty body; GET /hang/... is a site that hangs: the request is
read and never answered (until the client goes), and GET /hangs lists the
paths of those requests, one a line."""
import functools
import http.server
import sys
import threading

HUNG = []
HUNG_LOCK = threading.Lock()


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_text(self, text):
        body = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/headers":
            self.send_text("".join("%s: %s\n" % (k, v) for k, v in self.headers.items()))
            return
        if self.path == "/hangs":
            with HUNG_LOCK:
                self.send_text("".join(p + "\n" for p in HUNG))
            return
        if self.path.startswith("/hang/"):
            with HUNG_LOCK:
                HUNG.append(self.path)
            # Nothing is sent; the client's going ends the wait.
            while self.rfile.read(1):
                pass
            self.close_connection = True
            return
        if self.path.startswith("/status/"):
            self.send_response(int(self.path[8:11]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


def main():
    handler = functools.partial(Handler, directory=sys.argv[1])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

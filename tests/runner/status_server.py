#!/usr/bin/python3
"""A central server stand-in on loopback for the runner's status reports.

Prints its port on the first line of standard output, then serves until it
is killed. The port is the second argument when given (0: any free one),
else any free one. With a third argument, a PEM file holding a certificate
and its key, it serves over TLS with that certificate (a connection whose
handshake fails is dropped and counted nowhere). Every "UpdateStatus" call (parsed with Python's xmlrpc.client) is
appended to the file named by the first argument as one line: the service
name, a tab, and the status document with its line breaks removed. Other
methods get fault 1. Every connection it accepts adds a line (the peer's
port) to the file named by the first argument with ".connections" added.
"""
import http.server
import sys
import xmlrpc.client

OUT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with open(OUT + ".connections", "a") as f:
            f.write("%d\n" % self.client_address[1])

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        try:
            params, method = xmlrpc.client.loads(body)
        except Exception as e:  # a call Python cannot read is a fault
            reply = xmlrpc.client.dumps(xmlrpc.client.Fault(2, "bad call: %s" % e), methodresponse=True)
        else:
            if method == "UpdateStatus" and self.path == "/xmlrpc/kestrevane/" and len(params) == 2:
                with open(OUT, "a") as f:
                    f.write("%s\t%s\n" % (params[0], params[1].replace("\n", " ")))
                reply = xmlrpc.client.dumps((True,), methodresponse=True)
            else:
                reply = xmlrpc.client.dumps(xmlrpc.client.Fault(1, "unexpected %s %s" % (self.path, method)),
                                            methodresponse=True)
        data = reply.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2]) if len(sys.argv) > 2 else 0), Handler)
if len(sys.argv) > 3:
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()

"""The comparison servers of the web load benchmark: Python's http.server
(ThreadingHTTPServer, HTTP/1.1 keep-alive, one thread per connection, as the
server under test) serving a folder, or Python's xmlrpc.server with an echo
method; plain or TLS. Prints "ready" once it listens; runs until killed.

  web_peer.py static PORT FOLDER [PEM]
  web_peer.py xmlrpc PORT [PEM]
"""
import functools
import http.server
import socketserver
import ssl
import sys
import xmlrpc.server


class Quiet:
    # Header and body go out in separate writes: without this, each answer
    # would wait for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass


class StaticHandler(Quiet, http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"


class RpcHandler(Quiet, xmlrpc.server.SimpleXMLRPCRequestHandler):
    protocol_version = "HTTP/1.1"
    rpc_paths = ("/xmlrpc/kestrevane/",)


class ThreadingXmlRpcServer(socketserver.ThreadingMixIn, xmlrpc.server.SimpleXMLRPCServer):
    daemon_threads = True


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "static":
        handler = functools.partial(StaticHandler, directory=sys.argv[3])
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        pem = sys.argv[4] if len(sys.argv) > 4 else None
    else:
        server = ThreadingXmlRpcServer(("127.0.0.1", port), requestHandler=RpcHandler, logRequests=False)
        server.register_function(lambda text: text, "echo")
        pem = sys.argv[3] if len(sys.argv) > 3 else None
    if pem:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("ready", flush=True)
    server.serve_forever()


main()

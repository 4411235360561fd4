"""A small SMTP sink for the runner's e-mail tests.

Listens on a free loopback port, prints the port on its first line of
output, and writes each message it takes to <folder>/<n>.mail: a line "FROM <address>", one line
"RCPT <address>" per recipient, an empty line, then the message as sent
(dot stuffing undone, line ends as sent). Stops when killed, or after five
minutes at the latest.
"""
import os
import socketserver
import sys
import threading

folder = sys.argv[1]
counter = [0]
lock = threading.Lock()


class Session(socketserver.StreamRequestHandler):
    def reply(self, text):
        self.wfile.write((text + "\r\n").encode())
        self.wfile.flush()

    def handle(self):
        self.reply("220 sink ready")
        mail_from, rcpt_to = None, []
        while True:
            line = self.rfile.readline()
            if not line:
                return
            command = line.decode("utf-8", "replace").rstrip("\r\n")
            verb = command[:4].upper()
            if verb == "EHLO":
                self.reply("250-sink")
                self.reply("250 8BITMIME")
            elif verb == "HELO":
                self.reply("250 sink")
            elif verb == "MAIL":
                mail_from, rcpt_to = command[10:].strip(), []
                self.reply("250 OK")
            elif verb == "RCPT":
                rcpt_to.append(command[8:].strip())
                self.reply("250 OK")
            elif verb == "DATA":
                self.reply("354 end with .")
                lines = []
                while True:
                    raw = self.rfile.readline()
                    if not raw or raw in (b".\r\n", b".\n"):
                        break
                    if raw.startswith(b".."):
                        raw = raw[1:]
                    lines.append(raw)
                envelope = "FROM %s\n" % mail_from + "".join("RCPT %s\n" % r for r in rcpt_to) + "\n"
                with lock:
                    counter[0] += 1
                    name = os.path.join(folder, "%d.mail" % counter[0])
                with open(name + ".tmp", "wb") as out:
                    out.write(envelope.encode() + b"".join(lines))
                os.rename(name + ".tmp", name)
                self.reply("250 queued")
            elif verb == "RSET":
                mail_from, rcpt_to = None, []
                self.reply("250 OK")
            elif verb == "NOOP":
                self.reply("250 OK")
            elif verb == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("502 not implemented")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Session)
print(server.server_address[1], flush=True)
threading.Timer(300, lambda: os._exit(0)).start()
server.serve_forever()

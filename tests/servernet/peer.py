"""A scripted network peer for the server tests, driven line by line.

Commands on standard input, one per line; each answer is one line on
standard output:
  open NAME PORT [tls CAFILE | raw] [from ADDRESS]
                                      connect (TLS through a memory BIO, so its
                                      records can be sent in slices; raw: a
                                      plain TCP connection; from: the local
                                      address to connect from) -> "ok" | "error TEXT"
  many PREFIX COUNT PORT [from ADDRESS]
                                      COUNT raw connections PREFIX0.. that send
                                      nothing -> "ok"
  alive PREFIX COUNT [WAITMS]         after WAITMS, how many of PREFIX0.. the
                                      server has not ended -> "alive N"
  send NAME TEXT [SLICE DELAYMS]      send TEXT (Python escapes: \\r\\n, \\x20;
                                      TLS: as one record), the bytes
                                      on the wire in slices -> "ok" | "error TEXT"
  recv NAME COUNT [TIMEOUTMS]         read COUNT bytes -> "data TEXT" | "short GOT"
  pattern NAME COUNT [WAITMS]         wait WAITMS, then read COUNT bytes that must
                                      follow the server's a..z pattern
                                      -> "ok" | "short GOT" | "bad AT"
  closed NAME [TIMEOUTMS]             wait for the server to end the connection
                                      -> "closed" | "open"
  close NAME                          -> "ok"
"""
import codecs
import select
import socket
import ssl
import sys
import time

peers = {}


class Peer:
    def __init__(self, port, mode, cafile, source=None):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10,
                                             source_address=(source, 0) if source else None)
        self.sock.setblocking(False)
        self.tls = None
        self.buffer = bytearray()
        self.eof = False
        if mode == "tls":
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.load_verify_locations(cafile)
            self.incoming = ssl.MemoryBIO()
            self.outgoing = ssl.MemoryBIO()
            self.tls = context.wrap_bio(self.incoming, self.outgoing, server_hostname="localhost")
            deadline = time.time() + 10
            while True:
                try:
                    self.tls.do_handshake()
                    self.flush()
                    break
                except ssl.SSLWantReadError:
                    self.flush()
                    if not self.pull(deadline):
                        raise OSError("handshake: connection ended")

    def flush(self, slice_size=0, delay=0.0):
        data = self.outgoing.read() if self.tls else b""
        self.write(data, slice_size, delay)

    def write(self, data, slice_size=0, delay=0.0):
        step = slice_size or len(data) or 1
        for i in range(0, len(data), step):
            piece = data[i:i + step]
            while piece:
                select.select([], [self.sock], [], 10)
                n = self.sock.send(piece)
                piece = piece[n:]
            if slice_size and i + step < len(data):
                time.sleep(delay)

    def pull(self, deadline):
        """Reads raw bytes into the TLS BIO or the plain buffer; False at EOF."""
        left = deadline - time.time()
        if left <= 0:
            return True
        readable, _, _ = select.select([self.sock], [], [], left)
        if not readable:
            return True
        try:
            raw = self.sock.recv(65536)
        except (ConnectionResetError, BrokenPipeError):
            raw = b""
        except BlockingIOError:
            return True
        if not raw:
            self.eof = True
            if self.tls:
                self.incoming.write_eof()
            return False
        if self.tls:
            self.incoming.write(raw)
        else:
            self.buffer += raw
        return True

    def decrypt(self):
        if not self.tls:
            return
        while True:
            try:
                chunk = self.tls.read(65536)
            except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
                return
            except ssl.SSLError:
                self.eof = True
                return
            if not chunk:
                self.eof = True
                return
            self.buffer += chunk

    def read(self, count, timeout):
        deadline = time.time() + timeout
        while len(self.buffer) < count and time.time() < deadline:
            self.decrypt()
            if len(self.buffer) >= count or self.eof:
                break
            self.pull(deadline)
        self.decrypt()
        data = bytes(self.buffer[:count])
        del self.buffer[:count]
        return data

    def send(self, text, slice_size, delay):
        data = codecs.escape_decode(text.encode())[0]
        if self.tls:
            self.tls.write(data)
            self.flush(slice_size, delay)
        else:
            self.write(data, slice_size, delay)


def answer(line):
    print(line, flush=True)


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    command, name, args = words[0], words[1] if len(words) > 1 else "", words[2:]
    try:
        if command == "open":
            source = None
            if "from" in args:
                source = args[args.index("from") + 1]
                args = args[:args.index("from")]
            mode = args[1] if len(args) > 1 else "plain"
            peers[name] = Peer(int(args[0]), mode, args[2] if len(args) > 2 else None, source)
            answer("ok")
        elif command == "many":
            source = args[3] if len(args) > 3 and args[2] == "from" else None
            for i in range(int(args[0])):
                peers[name + str(i)] = Peer(int(args[1]), "raw", None, source)
            answer("ok")
        elif command == "alive":
            if len(args) > 1:
                time.sleep(int(args[1]) / 1000.0)
            alive = 0
            for i in range(int(args[0])):
                peer = peers[name + str(i)]
                while not peer.eof:
                    readable, _, _ = select.select([peer.sock], [], [], 0)
                    if not readable or not peer.pull(time.time() + 0.01):
                        break
                alive += 0 if peer.eof else 1
            answer("alive %d" % alive)
        elif command == "send":
            slice_size = int(args[1]) if len(args) > 1 else 0
            delay = int(args[2]) / 1000.0 if len(args) > 2 else 0.0
            peers[name].send(args[0], slice_size, delay)
            answer("ok")
        elif command == "recv":
            count = int(args[0])
            data = peers[name].read(count, int(args[1]) / 1000.0 if len(args) > 1 else 10)
            answer("data " + data.decode(errors="replace") if len(data) == count else "short %d" % len(data))
        elif command == "pattern":
            count = int(args[0])
            if len(args) > 1:
                time.sleep(int(args[1]) / 1000.0)
            data = peers[name].read(count, 30)
            if len(data) != count:
                answer("short %d" % len(data))
            else:
                expected = (b"abcdefghijklmnopqrstuvwxyz" * (count // 26 + 1))[:count]
                if data == expected:
                    answer("ok")
                else:
                    answer("bad %d" % next(i for i in range(count) if data[i] != expected[i]))
        elif command == "closed":
            peer = peers[name]
            deadline = time.time() + (int(args[0]) / 1000.0 if args else 10)
            while not peer.eof and time.time() < deadline:
                peer.decrypt()
                if peer.eof:
                    break
                peer.pull(deadline)
            answer("closed" if peer.eof else "open")
        elif command == "close":
            peers.pop(name).sock.close()
            answer("ok")
        else:
            answer("error unknown command")
    except Exception as e:  # every failure is an answer the test reads
        answer("error %s" % str(e).replace("\n", " "))

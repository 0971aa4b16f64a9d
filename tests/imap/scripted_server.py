#!/usr/bin/env python3
"""A scripted IMAP server for tests, on 127.0.0.1 over implicit TLS.

It keeps one user's mailboxes in memory and writes every stored message to
OUT/<mailbox>/<uid>.eml as soon as it is stored. What it does wrong is chosen on the
command line:

  --drop-append N   the N-th APPEND (counted over all connections) loses its connection
                    half-way through the message; nothing of it is stored
  --no-uidplus      no UIDPLUS capability and no APPENDUID answers
  --flood COMMAND   the answer to COMMAND (e.g. LOGIN) is an endless stream of untagged
                    lines, until the client goes or --flood-lines lines were sent (0: no
                    end); then the connection is closed. --flood-line-bytes makes each
                    line that long, --flood-pause waits that many seconds between lines (0: as
                    fast as it can; by default 5 ms after every 50 lines)
  --refuse-create TEXT  CREATE of a mailbox whose name holds TEXT is answered NO
  --seed MAILBOX:FILE  a message stored before the test starts (repeatable)

The port is written to --port-file once the server listens. Every accepted connection
is served in its own thread; the server runs until it is killed.
"""
import argparse
import os
import re
import socket
import ssl
import sys
import threading
import time
import email
import email.policy

lock = threading.Lock()
appends_seen = 0


class Store:
    def __init__(self, out):
        self.out = out
        self.boxes = {"INBOX": []}  # name -> list of (uid, bytes)
        self.next_uid = {"INBOX": 1}
        self.validity = 1717

    def create(self, name):
        if name in self.boxes:
            return False
        self.boxes[name] = []
        self.next_uid[name] = 1
        return True

    def add(self, name, data):
        uid = self.next_uid[name]
        self.next_uid[name] = uid + 1
        self.boxes[name].append((uid, data))
        folder = os.path.join(self.out, name.replace("/", "_"))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "%d.eml" % uid), "wb") as f:
            f.write(data)
        return uid


class Conn:
    def __init__(self, sock, store, args):
        self.sock = sock
        self.store = store
        self.args = args
        self.buf = b""
        self.selected = None

    def send(self, text):
        self.sock.sendall(text.encode() if isinstance(text, str) else text)

    def read_line(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r")

    def read_exact(self, n, drop_half=False):
        while len(self.buf) < (n // 2 if drop_half else n):
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buf += chunk
        if drop_half:
            raise EOFError("dropped")
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def flood(self):
        a = self.args
        i = 0
        while a.flood_lines == 0 or i < a.flood_lines:
            line = "* OK still working on it, line %d " % i
            line += "x" * max(0, a.flood_line_bytes - len(line) - 2) + "\r\n"
            if a.flood_pause != 0:
                self.send(line)
                i += 1
                if a.flood_pause > 0:
                    time.sleep(a.flood_pause)
                elif i % 50 == 0:
                    time.sleep(0.005)
                continue
            # Fast: many lines to one write.
            n = 200 if a.flood_lines == 0 else min(200, a.flood_lines - i)
            self.send(line * n)
            i += n

    def caps(self):
        c = "IMAP4rev1 LITERAL+ AUTH=PLAIN"
        if not self.args.no_uidplus:
            c += " UIDPLUS"
        return c

    # Reads one command: its tokens, with literals read in place.
    def read_command(self, on_literal=None):
        tokens = []
        line = self.read_line()
        while True:
            m = re.search(rb"\{(\d+)(\+?)\}$", line)
            head = line[: m.start()] if m else line
            tokens += tokenize(head)
            if not m:
                return tokens
            size = int(m.group(1))
            if not m.group(2):
                self.send("+ go ahead\r\n")
            drop = on_literal(tokens, size) if on_literal else False
            tokens.append(("lit", self.read_exact(size, drop)))
            line = self.read_line()

    def serve(self):
        self.send("* OK [CAPABILITY %s] scripted server ready\r\n" % self.caps())
        while True:
            def on_literal(tokens, size):
                global appends_seen
                if len(tokens) >= 2 and tokens[1][1].upper() == b"APPEND":
                    with lock:
                        appends_seen += 1
                        n = appends_seen
                    return n == self.args.drop_append
                return False

            tokens = self.read_command(on_literal)
            if len(tokens) < 2:
                continue
            tag = tokens[0][1].decode()
            cmd = tokens[1][1].decode().upper()
            rest = tokens[2:]
            if self.args.flood and cmd == self.args.flood.upper():
                self.flood()
                return
            if cmd == "CAPABILITY":
                self.send("* CAPABILITY %s\r\n%s OK done\r\n" % (self.caps(), tag))
            elif cmd == "LOGIN":
                self.send("%s OK [CAPABILITY %s] logged in\r\n" % (tag, self.caps()))
            elif cmd == "LOGOUT":
                self.send("* BYE bye\r\n%s OK done\r\n" % tag)
                return
            elif cmd == "NOOP":
                self.send("%s OK done\r\n" % tag)
            elif cmd == "LIST":
                pattern = rest[1][1].decode()
                if pattern == "":
                    self.send('* LIST (\\Noselect) "/" ""\r\n')
                else:
                    for name in sorted(self.store.boxes):
                        if pattern in ("*", "%") or name == pattern:
                            self.send('* LIST () "/" "%s"\r\n' % name)
                self.send("%s OK done\r\n" % tag)
            elif cmd == "CREATE":
                name = rest[0][1].decode()
                if self.args.refuse_create and self.args.refuse_create in name:
                    self.send("%s NO [NOPERM] permission denied\r\n" % tag)
                    continue
                with lock:
                    made = self.store.create(name)
                self.send("%s %s\r\n" % (tag, "OK created" if made else "NO exists"))
            elif cmd == "STATUS":
                name = rest[0][1].decode()
                with lock:
                    if name not in self.store.boxes:
                        self.send("%s NO no such mailbox\r\n" % tag)
                        continue
                    self.send('* STATUS "%s" (UIDNEXT %d UIDVALIDITY %d)\r\n%s OK done\r\n'
                              % (name, self.store.next_uid[name], self.store.validity, tag))
            elif cmd in ("EXAMINE", "SELECT"):
                name = rest[0][1].decode()
                with lock:
                    if name not in self.store.boxes:
                        self.send("%s NO no such mailbox\r\n" % tag)
                        continue
                    self.selected = name
                    self.send("* %d EXISTS\r\n* OK [UIDVALIDITY %d] ok\r\n* OK [UIDNEXT %d] ok\r\n%s OK [READ-ONLY] done\r\n"
                              % (len(self.store.boxes[name]), self.store.validity, self.store.next_uid[name], tag))
            elif cmd in ("CLOSE", "UNSELECT"):
                self.selected = None
                self.send("%s OK done\r\n" % tag)
            elif cmd == "UID" and rest and rest[0][1].upper() == b"SEARCH":
                with lock:
                    uids = search(self.store.boxes.get(self.selected, []), rest[1:])
                self.send("* SEARCH%s\r\n%s OK done\r\n" % ("".join(" %d" % u for u in uids), tag))
            elif cmd == "APPEND":
                name = rest[0][1].decode()
                data = rest[-1][1]
                with lock:
                    if name not in self.store.boxes:
                        self.send("%s NO [TRYCREATE] no such mailbox\r\n" % tag)
                        continue
                    uid = self.store.add(name, data)
                code = "" if self.args.no_uidplus else "[APPENDUID %d %d] " % (self.store.validity, uid)
                self.send("%s OK %sstored\r\n" % (tag, code))
            else:
                self.send("%s BAD unknown command\r\n" % tag)


def tokenize(line):
    tokens = []
    i = 0
    while i < len(line):
        c = line[i:i + 1]
        if c == b" ":
            i += 1
        elif c == b'"':
            j = i + 1
            out = b""
            while j < len(line) and line[j:j + 1] != b'"':
                if line[j:j + 1] == b"\\":
                    j += 1
                out += line[j:j + 1]
                j += 1
            tokens.append(("str", out))
            i = j + 1
        elif c in (b"(", b")"):
            tokens.append(("paren", c))
            i += 1
        else:
            j = i
            while j < len(line) and line[j:j + 1] not in (b" ", b"(", b")"):
                j += 1
            tokens.append(("atom", line[i:j]))
            i = j
    return tokens


def in_set(uid, uid_set, highest):
    for part in uid_set.split(","):
        if ":" in part:
            a, b = part.split(":")
            a = highest if a == "*" else int(a)
            b = highest if b == "*" else int(b)
            if min(a, b) <= uid <= max(a, b):
                return True
        elif uid == (highest if part == "*" else int(part)):
            return True
    return False


def header_matches(data, field, value):
    msg = email.message_from_bytes(data, policy=email.policy.compat32)
    for v in msg.get_all(field, []):
        if value.lower() in " ".join(str(v).split()).lower():
            return True
    return False


def search(messages, keys):
    keys = [k[1].decode(errors="replace") for k in keys]
    highest = max((u for u, _ in messages), default=0)
    out = []
    for uid, data in messages:
        ok = True
        i = 0
        while i < len(keys):
            k = keys[i].upper()
            if k == "CHARSET":
                i += 2
            elif k == "UID":
                ok = ok and in_set(uid, keys[i + 1], highest)
                i += 2
            elif k == "HEADER":
                ok = ok and header_matches(data, keys[i + 1], keys[i + 2])
                i += 3
            elif k == "LARGER":
                ok = ok and len(data) > int(keys[i + 1])
                i += 2
            elif k == "SMALLER":
                ok = ok and len(data) < int(keys[i + 1])
                i += 2
            else:
                i += 1
        if ok:
            out.append(uid)
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--drop-append", type=int, default=0)
    ap.add_argument("--no-uidplus", action="store_true")
    ap.add_argument("--flood", default="")
    ap.add_argument("--flood-lines", type=int, default=200000)
    ap.add_argument("--flood-line-bytes", type=int, default=0)
    ap.add_argument("--flood-pause", type=float, default=-1.0)
    ap.add_argument("--seed", action="append", default=[])
    ap.add_argument("--refuse-create", default="")
    args = ap.parse_args()
    store = Store(args.out)
    for seed in args.seed:
        box, path = seed.split(":", 1)
        store.create(box)
        with open(path, "rb") as f:
            store.add(box, f.read())
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(tmp, args.port_file)

    def run(raw):
        try:
            with ctx.wrap_socket(raw, server_side=True) as s:
                Conn(s, store, args).serve()
        except (EOFError, OSError, ssl.SSLError):
            pass
        finally:
            try:
                raw.close()
            except OSError:
                pass

    while True:
        raw, _ = listener.accept()
        threading.Thread(target=run, args=(raw,), daemon=True).start()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Local HTTP/HTTPS server for the HTTP client's end-to-end tests.

Started by the test itself as a child process. Every listener binds to
127.0.0.1 on a free port; the ports are printed as one JSON line on standard
output once all listeners accept. The server ends when its standard input
closes (the test closes it, or the test process died).

Listeners:
  https      the test CA's certificate for 127.0.0.1, TLS 1.2 or later
  http       plain HTTP, same endpoints
  untrusted  a self-signed certificate for 127.0.0.1
  wrongname  the test CA's certificate for another host name
  tls13      TLS 1.3 only
  tls11      TLS 1.0/1.1 only
  silent     accepts TCP connections and never sends a byte
  hostile    plain HTTP written byte by byte, for answers no sound server gives

Endpoints of https and http (GET and POST):
  /hello                      "hello" as text/plain
  /headers                    JSON: method, request headers
  /redirect/<n>               302 to /redirect/<n-1> (odd n: relative, even n: absolute); /redirect/0 answers "arrived"
  /to?code=<c>&url=<u>        redirect with status c (default 302) to u
  /status/<c>                 status c with the body "status <c>"
  /setcookie                  sets a cookie and redirects to /headers
  /form                       POST multipart/form-data: JSON of the parsed fields (values in hex)
  /download?size=&chunk=&delay=   size bytes of (i % 251), in chunks, delay ms between chunks
  /stall                      reads the request and never answers
  /stall-body?size=           announces size bytes, sends half of them, then stalls
  /record[/<c>]/...           writes {"record": <request target as received>} as a line on standard
                              output, then answers with status c (default 200)

Hostile endpoints (the "hostile" listener; any method):
  /cut-after-status           the status line of a 200, then the connection closes
  /cut-in-headers             a 200's status line and one header, then the connection closes
  /garbage?line=<text>        <text> as the status line, then a blank line and "body"
  /endless?status=&framing=   status (default 200) and a body that never ends: framing "length"
                              announces 10 GiB, "chunked" sends chunks, "close" neither; redirects
                              point at /hello of the http listener
  /endless-trailers           a chunked 200 whose trailer section never ends (one short line after another)
  /drip?size=&every=          announces size bytes and sends 2 of them every <every> ms
"""
import argparse
import email.parser
import email.policy
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import warnings
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STALL_SECONDS = 120
OUTPUT_LOCK = threading.Lock()


def pattern(start, length):
    return bytes((i % 251) for i in range(start, start + length))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, code, body, content_type="text/plain; charset=utf-8", extra=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, code, location, extra=None):
        headers = {"Location": location}
        headers.update(extra or {})
        self.send_body(code, "moved", extra=headers)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n > 0 else b""

    def base_url(self):
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        return "%s://%s" % (scheme, self.headers.get("Host"))

    def stall(self):
        self.wfile.flush()
        time.sleep(STALL_SECONDS)
        self.close_connection = True

    def do_GET(self):
        self.route(b"")

    def do_POST(self):
        self.route(self.read_body())

    def route(self, body):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = [p for p in url.path.split("/") if p]
        head = parts[0] if parts else ""
        if head == "hello":
            self.send_body(200, "hello")
        elif head == "headers":
            info = {"method": self.command, "headers": {k.lower(): v for k, v in self.headers.items()}}
            self.send_body(200, json.dumps(info), "application/json")
        elif head == "redirect":
            n = int(parts[1])
            if n <= 0:
                self.send_body(200, "arrived")
            elif n % 2:
                self.redirect(302, "/redirect/%d" % (n - 1))
            else:
                self.redirect(302, "%s/redirect/%d" % (self.base_url(), n - 1))
        elif head == "to":
            self.redirect(int(query.get("code", "302")), query["url"])
        elif head == "status":
            code = int(parts[1])
            self.send_body(code, "status %d" % code)
        elif head == "setcookie":
            self.redirect(302, "/headers", {"Set-Cookie": "session=abc123; Path=/"})
        elif head == "form":
            self.form(body)
        elif head == "download":
            self.download(int(query["size"]), int(query.get("chunk", "65536")), int(query.get("delay", "0")))
        elif head == "stall":
            self.stall()
        elif head == "record":
            code = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 200
            with OUTPUT_LOCK:
                sys.stdout.write(json.dumps({"record": self.path}) + "\n")
                sys.stdout.flush()
            self.send_body(code, "recorded")
        elif head == "stall-body":
            size = int(query["size"])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.wfile.write(pattern(0, size // 2))
            self.stall()
        else:
            self.send_body(404, "not found")

    def form_parts(self, body):
        """The parts of a multipart/form-data request body (none for another body)."""
        ctype = self.headers.get("Content-Type", "")
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + body)
        return list(msg.iter_parts()) if msg.is_multipart() else []

    def form(self, body):
        ctype = self.headers.get("Content-Type", "")
        fields = []
        for part in self.form_parts(body):
            name = part.get_param("name", header="content-disposition")
            fields.append([name, part.get_payload(decode=True).hex(),
                           part.get_content_type() if part.get("Content-Type") else ""])
        info = {"method": self.command, "content_type": ctype.split(";")[0].strip(), "fields": fields}
        self.send_body(200, json.dumps(info), "application/json")

    def download(self, size, chunk, delay_ms):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        sent = 0
        while sent < size:
            n = min(chunk, size - sent)
            self.wfile.write(pattern(sent, n))
            self.wfile.flush()
            sent += n
            if delay_ms:
                time.sleep(delay_ms / 1000.0)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped clients are part of the tests


def tls_context(cert, key, minimum=None, maximum=None, ciphers=None):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if ciphers:
        ctx.set_ciphers(ciphers)
    if minimum:
        ctx.minimum_version = minimum
    if maximum:
        ctx.maximum_version = maximum
    ctx.load_cert_chain(cert, key)
    return ctx


def serve(ctx):
    server = Server(("127.0.0.1", 0), Handler)
    if ctx is not None:
        # The handshake runs in the handler's thread, so a stalled client never blocks accepting.
        server.socket = ctx.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


ENDLESS_LENGTH = 10 * 1024 ** 3


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(65536)
        if not piece:
            return None
        data += piece
        if len(data) > 1 << 20:
            return None
    return data.split(b"\r\n", 1)[0].decode("latin-1")


def hostile(conn, plain_port):
    try:
        line = read_request(conn)
        if not line:
            return
        url = urllib.parse.urlsplit(line.split(" ")[1])
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if path == "/cut-after-status":
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
        elif path == "/cut-in-headers":
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n")
        elif path == "/garbage":
            conn.sendall(query["line"].encode("latin-1") + b"\r\n\r\nbody")
        elif path == "/endless":
            status = int(query.get("status", "200"))
            framing = query.get("framing", "length")
            head = "HTTP/1.1 %d Hostile\r\nContent-Type: application/octet-stream\r\n" % status
            if status in (301, 302, 303, 307, 308):
                head += "Location: http://127.0.0.1:%d/hello\r\n" % plain_port
            if framing == "length":
                head += "Content-Length: %d\r\n" % ENDLESS_LENGTH
            elif framing == "chunked":
                head += "Transfer-Encoding: chunked\r\n"
            else:
                head += "Connection: close\r\n"
            conn.sendall(head.encode("latin-1") + b"\r\n")
            block = pattern(0, 65536)
            if framing == "chunked":
                block = b"%x\r\n" % len(block) + block + b"\r\n"
            while True:
                conn.sendall(block)
        elif path == "/endless-trailers":
            conn.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n")
            n = 0
            while True:
                conn.sendall(b"".join(b"X-Trailer-%d: %s\r\n" % (n + i, b"t" * 64) for i in range(1000)))
                n += 1000
        elif path == "/drip":
            size = int(query.get("size", "1000"))
            every = int(query.get("every", "200")) / 1000.0
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % size)
            sent = 0
            while sent < size:
                conn.sendall(pattern(sent, 2))
                sent += 2
                time.sleep(every)
        else:
            conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
    except OSError:
        pass  # the client left: that is what these answers are for
    finally:
        conn.close()


def serve_hostile(plain_port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)

    def accept():
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=hostile, args=(conn, plain_port), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return sock.getsockname()[1]


def serve_silent():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    held = []

    def accept():
        while True:
            conn, _ = sock.accept()
            held.append(conn)  # kept open, never written

    threading.Thread(target=accept, daemon=True).start()
    return sock.getsockname()[1]


def main():
    warnings.filterwarnings("ignore", category=DeprecationWarning)  # the TLS 1.0/1.1 listener
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--untrusted-cert", required=True)
    ap.add_argument("--untrusted-key", required=True)
    ap.add_argument("--wrongname-cert", required=True)
    ap.add_argument("--wrongname-key", required=True)
    a = ap.parse_args()

    http_port = serve(None)
    ports = {
        "https": serve(tls_context(a.cert, a.key)),
        "http": http_port,
        "hostile": serve_hostile(http_port),
        "untrusted": serve(tls_context(a.untrusted_cert, a.untrusted_key)),
        "wrongname": serve(tls_context(a.wrongname_cert, a.wrongname_key)),
        "tls13": serve(tls_context(a.cert, a.key, minimum=ssl.TLSVersion.TLSv1_3)),
        "tls11": serve(tls_context(a.cert, a.key, minimum=ssl.TLSVersion.TLSv1,
                                   maximum=ssl.TLSVersion.TLSv1_1, ciphers="DEFAULT:@SECLEVEL=0")),
        "silent": serve_silent(),
    }
    sys.stdout.write(json.dumps(ports) + "\n")
    sys.stdout.flush()
    # Run until the test closes our standard input.
    while sys.stdin.buffer.read(4096):
        pass
    os._exit(0)


if __name__ == "__main__":
    main()

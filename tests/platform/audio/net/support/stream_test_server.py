#!/usr/bin/python3
"""A local internet-radio server for the stream tests, honest and hostile.

Started by a test as a child process: it listens on 127.0.0.1 (plain HTTP,
and HTTPS when --cert and --key are given), prints the ports as one JSON line
on standard output ({"http": p, "https": q}) and ends when its standard input
closes.

Endpoints (GET):
  /stream?file=<name>&type=<content type>   the file from --media, looped, paced at
        rate=<bytes/s> (default 16000) after burst=<bytes> (default 32768)
     metaint=<n>            insert ICY metadata every n audio bytes
     titles=A|B|...         titles in turn, each for every=<s> seconds of audio (default 2); the
                            audio's own byte rate is audio_rate=<bytes/s> (default: rate); an
                            entry T~U sends the title T with the StreamUrl U
     repeat=1               send the metadata in every block, not only on a change
     icy=1                  answer "ICY 200 OK" instead of "HTTP/1.0 200 OK"
     name=<n>, desc=<d>, br=<kbps>, server=<text>   icy-name, icy-description, icy-br, Server
     lying=1                the first metadata block's length byte claims 4080 bytes
     unclosed=1             the title field has no closing quote
     noise=1                random bytes instead of the file
     stall_after=<bytes>    stop sending (keep the connection) after that many audio bytes
     end_after=<bytes>      close the connection after that many audio bytes
     trickle=1              one byte a second, from the first
     need_agent=<a>, need_icy=1, need_auth=<user:password>   answer 403 unless the request
                            carries this User-Agent, "Icy-MetaData: 1", this basic authorisation
  /headers-flood            an endless stream of header lines
  /headers-slow             one header line a second, for ever
  /headers-huge             one header line of 1 MiB, then a stream
  /redirect-loop            302 to itself
  /status?code=<c>          an error status
  /silent                   accepts and never answers
  /playlist.pls?path=<p>&path=<q>...   a .pls of these paths on this server
  /playlist.m3u?path=<p>...            the same as .m3u
  /feed.xml?items=<title>~<pubDate>~<path>|...&title=<channel title>   a podcast feed
     trickle=1              the feed's start, then a blank four times a second for ever
  /file?name=<name>&type=<content type>   a file from --media, whole
  /                         a Shoutcast v2 server's stream: tone.mp3 with the titles
                            "Art one" and "Art two" (each for 1 s of audio)
  /playingart               that server's artwork of the playing title (PNG bytes, after 1.5 s)
"""
import argparse
import base64
import json
import os
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
from xml.sax.saxutils import escape, quoteattr

MEDIA = "."
FOREVER = 3600


class Handler(socketserver.StreamRequestHandler):
    def send_raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def reply(self, status, headers, body=b""):
        lines = [status] + ["%s: %s" % kv for kv in headers] + ["", ""]
        self.send_raw("\r\n".join(lines).encode("latin-1") + body)

    def handle(self):
        try:
            request = self.rfile.readline(8192).decode("latin-1").strip()
            self.request_headers = {}
            while True:
                line = self.rfile.readline(8192)
                if not line or line in (b"\r\n", b"\n"):
                    break
                name, _, value = line.decode("latin-1").partition(":")
                self.request_headers[name.strip().lower()] = value.strip()
            parts = request.split(" ")
            if len(parts) < 2:
                return
            url = urllib.parse.urlsplit(parts[1])
            q = urllib.parse.parse_qs(url.query)
            arg = lambda k, d=None: q.get(k, [d])[0]
            self.dispatch(url.path, q, arg)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass

    def base(self):
        host, port = self.server.server_address
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        return "%s://%s:%d" % (scheme, host, port)

    def dispatch(self, path, q, arg):
        if path == "/stream":
            self.stream(arg)
        elif path == "/":
            v2 = {"file": "tone.mp3", "metaint": "8000", "titles": "Art one|Art two", "every": "1",
                  "server": "Shoutcast Server v2.6.1", "rate": "16000"}
            self.stream(lambda k, d=None: v2.get(k, d))
        elif path == "/playingart":
            time.sleep(1.5)  # a slow artwork server
            body = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 4
            self.reply("HTTP/1.0 200 OK", [("Content-Type", "image/png"), ("Content-Length", str(len(body)))], body)
        elif path == "/headers-flood":
            self.send_raw(b"HTTP/1.0 200 OK\r\n")
            i = 0
            while True:
                self.send_raw(("X-Filler-%d: %s\r\n" % (i, "a" * 1000)).encode())
                i += 1
        elif path == "/headers-slow":
            self.send_raw(b"HTTP/1.0 200 OK\r\n")
            i = 0
            while True:
                self.send_raw(("X-Slow-%d: x\r\n" % i).encode())
                i += 1
                time.sleep(1)
        elif path == "/headers-huge":
            self.send_raw(b"HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nX-Huge: " + b"a" * (1 << 20) + b"\r\n\r\n")
            self.send_raw(bytes(1 << 16))
            time.sleep(FOREVER)
        elif path == "/redirect-loop":
            self.reply("HTTP/1.0 302 Found", [("Location", self.base() + "/redirect-loop"), ("Content-Length", "0")])
        elif path == "/status":
            body = b"no"
            self.reply("HTTP/1.0 %s Error" % arg("code", "404"), [("Content-Length", str(len(body)))], body)
        elif path == "/silent":
            time.sleep(FOREVER)
        elif path in ("/playlist.pls", "/playlist.m3u"):
            paths = q.get("path", [])
            if path.endswith(".pls"):
                lines = ["[playlist]", "NumberOfEntries=%d" % len(paths)]
                lines += ["File%d=%s" % (i + 1, self.absolute(p)) for i, p in enumerate(paths)]
                ctype = "audio/x-scpls"
            else:
                lines = ["#EXTM3U"] + ["#EXTINF:-1,Entry %d\n%s" % (i + 1, self.absolute(p)) for i, p in enumerate(paths)]
                ctype = "audio/x-mpegurl"
            body = ("\r\n".join(lines) + "\r\n").encode()
            self.reply("HTTP/1.0 200 OK", [("Content-Type", ctype), ("Content-Length", str(len(body)))], body)
        elif path == "/feed.xml":
            self.feed(arg)
        elif path == "/file":
            with open(os.path.join(MEDIA, os.path.basename(arg("name"))), "rb") as f:
                body = f.read()
            self.reply("HTTP/1.0 200 OK", [("Content-Type", arg("type", "audio/mpeg")),
                                           ("Content-Length", str(len(body)))], body)
        else:
            self.reply("HTTP/1.0 404 Not Found", [("Content-Length", "0")])

    def absolute(self, p):
        return p if "://" in p else self.base() + p

    def feed(self, arg):
        items = []
        for entry in (arg("items", "") or "").split("|"):
            if not entry:
                continue
            title, date, p = (entry.split("~") + ["", "", ""])[:3]
            item = "<item><title>%s</title>" % escape(title)
            if date:
                item += "<pubDate>%s</pubDate>" % escape(date)
            item += '<enclosure url=%s type="audio/mpeg" length="1"/></item>' % quoteattr(self.absolute(p))
            items.append(item)
        body = ('<?xml version="1.0" encoding="UTF-8"?><rss version="2.0"><channel><title>%s</title>%s'
                "</channel></rss>" % (escape(arg("title", "Feed")), "".join(items))).encode()
        if arg("trickle"):
            self.reply("HTTP/1.0 200 OK", [("Content-Type", "application/rss+xml")], body[:-len("</channel></rss>")])
            while True:
                time.sleep(0.25)
                self.send_raw(b" ")
        self.reply("HTTP/1.0 200 OK", [("Content-Type", "application/rss+xml"),
                                       ("Content-Length", str(len(body)))], body)

    def refused(self, arg):
        """Checks what a stream request must carry; answers the refusal when it lacks it."""
        checks = (("need_agent", "user-agent", lambda v: v),
                  ("need_icy", "icy-metadata", lambda v: v),
                  ("need_auth", "authorization", lambda v: "Basic " + base64.b64encode(v.encode()).decode()))
        for key, header, expected in checks:
            if arg(key) is not None and self.request_headers.get(header) != expected(arg(key)):
                self.reply("HTTP/1.0 403 Forbidden", [("Content-Length", "0")])
                return True
        return False

    def stream(self, arg):
        if self.refused(arg):
            return
        name = arg("file", "tone.mp3")
        noise = arg("noise") == "1"
        data = os.urandom(1 << 20) if noise else open(os.path.join(MEDIA, os.path.basename(name)), "rb").read()
        rate = int(arg("rate", "16000"))
        burst = int(arg("burst", "32768"))
        metaint = int(arg("metaint", "0"))
        titles = (arg("titles", "") or "").split("|") if arg("titles") else []
        every = float(arg("every", "2"))
        audio_rate = int(arg("audio_rate", str(rate)))
        stall_after = int(arg("stall_after", "-1"))
        end_after = int(arg("end_after", "-1"))
        headers = [("Content-Type", arg("type", "audio/mpeg")), ("Cache-Control", "no-cache")]
        for key, header in (("name", "icy-name"), ("desc", "icy-description"), ("br", "icy-br"), ("server", "Server")):
            if arg(key) is not None:
                headers.append((header, arg(key)))
        if metaint:
            headers.append(("icy-metaint", str(metaint)))
        self.reply("ICY 200 OK" if arg("icy") == "1" else "HTTP/1.0 200 OK", headers)

        if arg("trickle") == "1":
            pos = 0
            while True:
                self.send_raw(data[pos % len(data):pos % len(data) + 1])
                pos += 1
                time.sleep(1)

        start = time.monotonic()
        sent = 0           # audio bytes
        until_meta = metaint
        last_title = None
        first_block = True
        pos = 0
        while True:
            if end_after >= 0 and sent >= end_after:
                return
            if stall_after >= 0 and sent >= stall_after:
                time.sleep(FOREVER)
            # Pace: the burst at once, then `rate` bytes a second.
            due = burst + (time.monotonic() - start) * rate
            if sent >= due:
                time.sleep(min(0.05, (sent - due) / rate + 0.001))
                continue
            n = min(4096, int(due - sent) + 1)
            if metaint:
                n = min(n, until_meta)
            if end_after >= 0:
                n = min(n, end_after - sent)
            if stall_after >= 0:
                n = min(n, stall_after - sent)
            chunk = bytearray()
            while len(chunk) < n:
                take = min(n - len(chunk), len(data) - pos)
                chunk += data[pos:pos + take]
                pos = (pos + take) % len(data)
            out = bytes(chunk)
            sent += n
            if metaint:
                until_meta -= n
                if until_meta == 0:
                    until_meta = metaint
                    out += self.meta_block(arg, titles, every, audio_rate, sent, last_title, first_block)
                    if titles:
                        last_title = self.title_at(titles, every, audio_rate, sent)
                    first_block = False
            self.send_raw(out)

    @staticmethod
    def title_at(titles, every, rate, sent):
        return titles[int(sent / (every * rate)) % len(titles)]

    def meta_block(self, arg, titles, every, rate, sent, last_title, first_block):
        if not titles:
            return b"\x00"
        entry = self.title_at(titles, every, rate, sent)
        if entry == last_title and arg("repeat") != "1":
            return b"\x00"
        title, _, url = entry.partition("~")
        if arg("unclosed") == "1":
            text = ("StreamTitle='%s" % title).encode("utf-8")
        else:
            text = ("StreamTitle='%s';StreamUrl='%s';" % (title, url)).encode("utf-8")
        if arg("lying") == "1" and first_block:
            return bytes([255]) + text  # claims 4080 bytes, sends far fewer
        blocks = (len(text) + 15) // 16
        return bytes([blocks]) + text + b"\x00" * (blocks * 16 - len(text))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class TlsServer(Server):
    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def get_request(self):
        sock, addr = self.socket.accept()
        sock.settimeout(10)
        try:
            tls = self.context.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError):
            sock.close()
            raise
        tls.settimeout(None)
        return tls, addr

    def handle_error(self, request, client_address):
        pass


def main():
    global MEDIA
    parser = argparse.ArgumentParser()
    parser.add_argument("--media", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    MEDIA = args.media

    ports = {}
    http = Server(("127.0.0.1", 0), Handler)
    http.handle_error = lambda *a: None
    ports["http"] = http.server_address[1]
    servers = [http]
    if args.cert and args.key:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)
        https = TlsServer(("127.0.0.1", 0), Handler, context)
        ports["https"] = https.server_address[1]
        servers.append(https)
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    print(json.dumps(ports), flush=True)
    # Ends when the test closes our standard input (or dies).
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Update server for the update tests: the listeners and endpoints of
scripts/test-https-server.py, plus:

  POST /check/<name>?delay=ms   answers the reply file <files>/<name> (after
                                delay ms); the posted multipart fields are kept
                                for /last-form
  GET  /last-form               JSON: the fields of the last /check request
  GET  /last-download           JSON: the path and User-Agent of the last file request
  GET  /big?size=               size bytes of reply lines, Content-Length announced
  GET  /trickle?size=&ms=       size bytes, one byte every ms milliseconds
  GET  /files/<name>            the file <files>/<name>; chunk= and delay= as /download
  GET  /slow/<name>             the same in 32 KiB pieces, one every 100 ms
  GET  /short/<name>            announces the file's size, sends half of it and closes
  GET  /truncated/<name>        announces and sends only the first half
                                (signatures, "*.sig", are sent whole)
  GET  /to-http/<name>          302 to the same file over plain http

Extra option: --files <folder> (the test writes into it while the server runs).
"""
import importlib.util
import json
import os
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
BASE = os.path.join(HERE, "..", "..", "..", "scripts", "test-https-server.py")
found = importlib.util.spec_from_file_location("test_https_server", BASE)
base = importlib.util.module_from_spec(found)
found.loader.exec_module(base)

FILES = None
HTTP_PORT = None
LAST_FORM = {}
LAST_DOWNLOAD = {}
LOCK = threading.Lock()


class UpdateHandler(base.Handler):
    def route(self, body):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        parts = [p for p in url.path.split("/") if p]
        head = parts[0] if parts else ""
        name = "/".join(parts[1:])
        if head == "check":
            time.sleep(int(query.get("delay", "0")) / 1000.0)
            self.check(name, body)
        elif head == "last-form":
            with LOCK:
                self.send_body(200, json.dumps(LAST_FORM), "application/json")
        elif head == "last-download":
            with LOCK:
                self.send_body(200, json.dumps(LAST_DOWNLOAD), "application/json")
        elif head == "big":
            size = int(query["size"])
            line = b"9.9.9.9\n2030-01-01\n"
            data = (line * (size // len(line) + 1))[:size]
            self.send_body(200, data)
        elif head == "trickle":
            self.trickle(int(query["size"]), int(query.get("ms", "500")))
        elif head == "files":
            self.file(name, int(query.get("chunk", "65536")), int(query.get("delay", "0")))
        elif head == "slow":
            self.file(name, 32768, 100)
        elif head == "short":
            data = self.read_file(name)
            if data is not None:
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
        elif head == "truncated":
            data = self.read_file(name)
            if data is not None:
                self.send_body(200, data if name.endswith(".sig") else data[: len(data) // 2],
                               "application/octet-stream")
        elif head == "to-http":
            self.redirect(302, "http://127.0.0.1:%d/files/%s" % (HTTP_PORT, name))
        else:
            super().route(body)

    def read_file(self, name):
        path = os.path.join(FILES, os.path.basename(name))
        if not name or not os.path.isfile(path):
            self.send_body(404, "not found")
            return None
        with open(path, "rb") as f:
            return f.read()

    def check(self, name, body):
        ctype = self.headers.get("Content-Type", "")
        fields = [[part.get_param("name", header="content-disposition"),
                   part.get_payload(decode=True).decode("utf-8", "replace")] for part in self.form_parts(body)]
        with LOCK:
            LAST_FORM.clear()
            LAST_FORM.update({"method": self.command, "content_type": ctype.split(";")[0].strip(),
                              "user_agent": self.headers.get("User-Agent", ""), "fields": fields})
        data = self.read_file(name)
        if data is not None:
            self.send_body(200, data)

    def file(self, name, chunk, delay_ms):
        with LOCK:
            LAST_DOWNLOAD.clear()
            LAST_DOWNLOAD.update({"path": self.path, "user_agent": self.headers.get("User-Agent", "")})
        data = self.read_file(name)
        if data is None:
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        for i in range(0, len(data), chunk):
            self.wfile.write(data[i:i + chunk])
            self.wfile.flush()
            if delay_ms:
                time.sleep(delay_ms / 1000.0)

    def trickle(self, size, ms):
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        for i in range(size):
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(ms / 1000.0)


def main():
    global FILES, HTTP_PORT
    args = sys.argv[1:]
    i = args.index("--files")
    FILES = args[i + 1]
    del args[i:i + 2]
    base.Handler = UpdateHandler  # serve() builds its servers with this handler
    sys.argv = [sys.argv[0]] + args
    # The plain http listener's port is needed for redirects: read it back
    # from what the base server prints.
    real_write = sys.stdout.write

    def capture(text):
        global HTTP_PORT
        try:
            HTTP_PORT = json.loads(text)["http"]
        except (ValueError, KeyError, TypeError):
            pass
        return real_write(text)

    sys.stdout.write = capture
    base.main()


if __name__ == "__main__":
    main()

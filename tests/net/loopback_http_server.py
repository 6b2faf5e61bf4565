#!/usr/bin/env python3
"""A small HTTP server for the tests, on the loopback only.

Serves one file (the first argument) under several paths that answer in
different ways:
  /full/NAME       200 with Content-Length; a Range "bytes=N-" gets 206
  /norange/NAME    200 with the whole file, whatever Range asks
  /truncated/NAME  announces the whole length, sends half, then closes
  /nolength/NAME   200 without Content-Length, ended by closing
  /stall/NAME      announces the whole length, sends the first quarter of
                   the file in whole 16 KiB pieces (at least 2,048 bytes) in
                   one write, then nothing more until the client goes (or
                   the server ends); a Range "bytes=N-" gets 206 with the rest
  /redirect/NAME   302 to http://HOST/full/NAME (HOST as the client named it)
  /redirect-relative/NAME   302 to /full/NAME
  /redirect-loop/NAME       302 to itself, for ever
  /redirect-away/NAME       302 to http://elsewhere.example/full/NAME
  /redirect-https/NAME      302 to https://HOST/full/NAME
  /range-from-zero/NAME     as /full, but a Range "bytes=N-" gets 206 with
                            the whole file and says so (Content-Range
                            "bytes 0-LAST/SIZE"): a server that cannot resume
  /range-later/NAME         as /full, but a Range "bytes=N-" gets 206 with
                            the part from N + 4096 on (Content-Range says
                            so): a part that does not continue the body
  anything else    404
With --mode MODE, any longer path that ends in /NAME (such as a vendor's
download path) answers as /MODE/NAME does.
Prints "PORT <n>" on stdout once it listens, and one line per request to
stderr. Ends after --requests requests or --seconds seconds, whichever comes
first, so a test that forgets it cannot leave it running.
"""
import argparse
import http.server
import os
import re
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("--requests", type=int, default=50)
    parser.add_argument("--seconds", type=float, default=120)
    parser.add_argument("--mode", choices=["full", "norange", "truncated", "nolength", "stall", "redirect",
                                           "redirect-loop", "redirect-away", "range-from-zero", "range-later"])
    args = parser.parse_args()
    with open(args.file, "rb") as f:
        body = f.read()
    name = os.path.basename(args.file)
    served = [0]
    deadline = time.time() + args.seconds

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *values):
            sys.stderr.write("%s %s\n" % (self.requestline, fmt % values))

        def do_GET(self):
            served[0] += 1
            parts = self.path.split("/")
            if len(parts) > 3 and parts[-1] == name and args.mode:
                parts = ["", args.mode, name]
            if len(parts) != 3 or parts[2] != name:
                self.send_error(404)
                return
            mode = parts[1]
            start = 0
            match = re.fullmatch(r"bytes=(\d+)-", self.headers.get("Range", ""))
            if match and mode in ("full", "stall", "range-from-zero", "range-later"):
                start = int(match.group(1))
            if mode == "stall" and start:
                mode = "full"
            host = self.headers.get("Host", "")
            redirects = {
                "redirect": "http://%s/full/%s" % (host, name),
                "redirect-relative": "/full/%s" % name,
                "redirect-loop": self.path,
                "redirect-away": "http://elsewhere.example/full/%s" % name,
                "redirect-https": "https://%s/full/%s" % (host, name),
            }
            if mode in redirects:
                text = b"moved"
                self.send_response(302)
                self.send_header("Location", redirects[mode])
                self.send_header("Content-Length", str(len(text)))
                self.end_headers()
                self.wfile.write(text)
                return
            if mode in ("range-from-zero", "range-later") and start:
                first = 0 if mode == "range-from-zero" else min(start + 4096, len(body) - 1)
                self.send_response(206)
                self.send_header("Content-Range", "bytes %d-%d/%d" % (first, len(body) - 1, len(body)))
                self.send_header("Content-Length", str(len(body) - first))
                self.end_headers()
                self.wfile.write(body[first:])
                return
            if mode in ("range-from-zero", "range-later"):
                mode = "full"
            if mode in ("full", "norange"):
                if start > len(body):
                    self.send_response(416)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(206 if start else 200)
                if start:
                    self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))
                self.send_header("Content-Length", str(len(body) - start))
                self.end_headers()
                self.wfile.write(body[start:])
            elif mode == "truncated":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                self.close_connection = True
            elif mode == "stall":
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: max(len(body) // 4 // 16384 * 16384, 2048)])
                self.wfile.flush()
                # Nothing more on this connection: wait for the client to go.
                self.connection.settimeout(0.2)
                while time.time() < deadline:
                    try:
                        if not self.connection.recv(1):
                            break
                    except OSError as error:
                        if "timed out" not in str(error):
                            break
                self.close_connection = True
            elif mode == "nolength":
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
            else:
                self.send_error(404)

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            # A client that pauses closes the connection in mid-answer.
            sys.stderr.write("connection from %s ended early\n" % (client_address,))

    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)

    def watchdog():
        while time.time() < deadline and served[0] < args.requests:
            time.sleep(0.05)
        time.sleep(0.5)  # the last answer goes out
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever(poll_interval=0.05)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Web and FTP servers for the transfer tests: plain HTTP, HTTPS with the test's certificate, and
FTP (pyftpdlib) over one folder of files. Prints one line of "name=port" pairs once listening and
serves until its standard input closes (the test ended)."""
import http.server
import os
import socket
import socketserver
import ssl
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.ioloop import IOLoop
from pyftpdlib.servers import FTPServer

ROOT, CERT, KEY, ROGUE_CERT, ROGUE_KEY = sys.argv[1:6]
BIND = sys.argv[6] if len(sys.argv) > 6 else "127.0.0.1"
ports = {}


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=ROOT, **kwargs)

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        p = self.path
        scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
        if p.startswith("/chunked/"):
            # Chunks of the sizes named in the path, filled with letters.
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            body = b""
            for i, n in enumerate(p[len("/chunked/"):].split(",")):
                data = bytes([65 + i % 26]) * int(n)
                body += data
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.write(b"0\r\n\r\n")
        elif p == "/nolength":
            # HTTP/1.0 style: the content runs to the end of the connection.
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")
            for i in range(40):
                self.wfile.write(b"%04d-line of the reply without a length\n" % i)
                self.wfile.flush()
        elif p.startswith("/redirect/"):
            n = int(p.split("/")[2])
            target = "/files/small.txt" if n == 0 else "/redirect/%d" % (n - 1)
            self.reply(302, headers=[("Location", target)])
        elif p == "/redirect-absolute":
            self.reply(301, headers=[("Location", "%s://localhost:%d/files/small.txt" % (scheme, self.server.server_port))])
        elif p == "/redirect-to-http":
            self.reply(302, headers=[("Location", "http://localhost:%d/files/small.txt" % ports["http"])])
        elif p == "/redirect-loopback":
            self.reply(302, headers=[("Location", "http://127.0.0.1:%d/files/small.txt" % ports["http"])])
        elif p == "/redirect-escaped":
            self.reply(302, headers=[("Location", "/echo/a%20b%2Fc")])
        elif p.startswith("/echo/"):
            self.reply(200, self.path.encode())
        elif p == "/created":
            self.reply(201, b"made", headers=[("Location", "/files/small.txt")])
        elif p.startswith("/stall-header"):
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            self.wfile.flush()
            time.sleep(30)
        elif p == "/stall-body":
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part")
            self.wfile.flush()
            time.sleep(30)
        elif p == "/short-body":
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nonly a part")
        elif p == "/huge-announce":
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 2000000000\r\nConnection: close\r\n\r\nx")
        elif p == "/notfound-reason":
            self.reply(404, b"gone")
        else:
            if p.startswith("/files/"):
                self.path = p[len("/files"):]
            super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        answer = b"type=%s;length=%d;body=%s" % (self.headers.get("Content-Type", "").encode(), length, body)
        self.reply(200, answer)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that give up early are part of the tests
    # "localhost" may resolve to ::1 or to 127.0.0.1: on loopback both reach the web servers.
    if BIND == "127.0.0.1":
        address_family = socket.AF_INET6

        def server_bind(self):
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
            super().server_bind()


WEB_BIND = "::" if BIND == "127.0.0.1" else BIND


def serve_tls(name, cert, key):
    httpsd = Server((WEB_BIND, 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    # As servers commonly do for clients without AES instructions: ChaCha20 when the client
    # offers it first, the server's own order otherwise.
    context.options |= getattr(ssl, "OP_PRIORITIZE_CHACHA", 0x00200000)
    httpsd.socket = context.wrap_socket(httpsd.socket, server_side=True)
    ports[name] = httpsd.server_port
    threading.Thread(target=httpsd.serve_forever, daemon=True).start()


def serve_http():
    httpd = Server((WEB_BIND, 0), Handler)
    ports["http"] = httpd.server_port
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    serve_tls("https", CERT, KEY)
    serve_tls("rogue", ROGUE_CERT, ROGUE_KEY)


class PasvOnlyHandler(FTPHandler):
    """Knows no EPSV, and its PASV replies name a host that is not this one."""
    proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k != "EPSV"}
    masquerade_address = "127.0.0.2"  # nothing listens there: only the control peer works


def serve_ftp(name, base):
    authorizer = DummyAuthorizer()
    authorizer.add_user("tester", "secret", ROOT, perm="elr")
    authorizer.add_anonymous(ROOT, perm="elr")
    handler = type("Handler_" + name, (base,), {})
    handler.authorizer = authorizer
    handler.banner = "test server ready"
    server = FTPServer((BIND, 0), handler)
    ports[name] = server.address[1]


import logging
logging.basicConfig(level=logging.CRITICAL)
logging.getLogger("pyftpdlib").setLevel(logging.CRITICAL)


serve_http()
serve_ftp("ftp", FTPHandler)
serve_ftp("ftppasv", PasvOnlyHandler)
# Both FTP servers share the one event loop of pyftpdlib.
threading.Thread(target=IOLoop.instance().loop, daemon=True).start()
print(" ".join("%s=%d" % kv for kv in sorted(ports.items())), flush=True)
sys.stdin.read()
os._exit(0)

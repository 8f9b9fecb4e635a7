#!/usr/bin/env python3
"""Memory a server spends on each idle keep-alive TLS connection.

Opens --count connections to 127.0.0.1, sends one GET on each, reads the
answer and leaves the connection open and silent. The server's VmRSS is read
from /proc before and after; the difference over the count is the figure.
Prints one JSON object on stdout. Standard library only.
"""

import argparse
import json
import resource
import select
import socket
import ssl
import sys
import time


def vm_rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for pid {pid}")


def read_response(conn):
    """Reads one HTTP response with a Content-Length body; returns the status."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            raise ConnectionError("closed before the header ended")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            raise ConnectionError("closed inside the body")
        body += chunk
    return int(head.split(b" ", 2)[1])


def open_one(tls, port, path):
    raw = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn = tls.wrap_socket(raw, server_hostname="localhost")
    request = f"GET {path} HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n"
    conn.sendall(request.encode())
    status = read_response(conn)
    if status != 200:
        raise RuntimeError(f"GET {path} answered {status}")
    return conn


def raise_fd_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
        if target < wanted:
            sys.exit(f"need {wanted} open files, the hard limit is {hard}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--pid", type=int, required=True, help="server process to measure")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--warm", type=int, default=32, help="connections made and closed before the baseline")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds to wait before each reading")
    parser.add_argument("--path", default="/ping")
    args = parser.parse_args()

    raise_fd_limit(args.count + 64)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    tls.check_hostname = False
    tls.verify_mode = ssl.CERT_NONE  # throw-away self-signed certificate

    # One-off allocations (TLS state, the pool's first touches) belong in the baseline.
    for _ in range(args.warm):
        open_one(tls, args.port, args.path).close()
    time.sleep(args.settle)
    before = vm_rss_kib(args.pid)

    started = time.monotonic()
    conns = [open_one(tls, args.port, args.path) for _ in range(args.count)]
    open_seconds = time.monotonic() - started
    time.sleep(args.settle)
    after = vm_rss_kib(args.pid)

    # A connection the server has closed turns readable (EOF or close_notify).
    poller = select.poll()
    for c in conns:
        poller.register(c, select.POLLIN)
    readable = poller.poll(0)
    for c in conns:
        c.close()

    print(json.dumps({
        "connections": args.count,
        "closed_by_server": len(readable),
        "rss_before_kib": before,
        "rss_after_kib": after,
        "kib_per_connection": round((after - before) / args.count, 2),
        "open_seconds": round(open_seconds, 2),
    }))


if __name__ == "__main__":
    main()

"""Start-up, configuration failures, worker processes and the framework's
own answers, seen from outside over HTTPS."""
import json
import os
import signal
import socket
import ssl
import subprocess
import tempfile
import time

import pytest
import requests

from conftest import BINARY, ServerProcess, free_port, prepare_workdir


def raw_exchange(server, data, read_timeout=10):
    """Sends raw bytes over TLS and returns what comes back until close or time-out."""
    ctx = ssl.create_default_context(cafile=server.ca)
    with socket.create_connection(("127.0.0.1", server.port), timeout=read_timeout) as raw:
        with ctx.wrap_socket(raw, server_hostname="localhost") as tls:
            tls.sendall(data)
            chunks = []
            try:
                while True:
                    b = tls.recv(65536)
                    if not b:
                        break
                    chunks.append(b)
                    if b"\r\n\r\n" in b"".join(chunks) and b"Connection: close" not in b"".join(chunks):
                        break
            except (socket.timeout, ssl.SSLError, ConnectionResetError):
                pass
            return b"".join(chunks)


def test_unknown_route_is_plain_text_404(server):
    r = requests.get(server.base + "/no/such/route", verify=server.ca)
    assert r.status_code == 404
    assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
    assert r.text == "Cannot GET /no/such/route"


def test_body_over_limit_is_refused_before_it_is_sent(server):
    answer = raw_exchange(
        server,
        b"POST /qapiv1/anything HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2097152001\r\n\r\n",
    )
    assert answer.startswith(b"HTTP/1.1 413 ")


def test_malformed_request_gets_400_and_server_carries_on(server):
    answer = raw_exchange(server, b"GARBAGE\x00\x01 nonsense\r\n\r\n")
    assert answer.startswith(b"HTTP/1.1 400 ")
    assert requests.get(server.base + "/x", verify=server.ca).status_code == 404


def test_broken_tls_does_not_hurt_the_server(server):
    with socket.create_connection(("127.0.0.1", server.port), timeout=5) as raw:
        raw.sendall(b"\x16\x03\x01\x00\xffnot a handshake at all" * 10)
        try:
            raw.recv(100)
        except OSError:
            pass
    assert requests.get(server.base + "/x", verify=server.ca).status_code == 404


def test_banner_lists_workers_and_routes(server):
    out = server.stdout()
    assert "workers" in out
    workers = [int(p) for p in out.split("workers", 1)[1].split("\n", 1)[0].split()]
    assert len(workers) == os.cpu_count()
    assert "USE     /" in out


@pytest.mark.parametrize(
    "content, message",
    [
        (None, "No such file or directory"),
        ("{not json", ""),
        ("[1, 2]", "env file is not a JSON object"),
        ("{}", "empty env file loaded"),
    ],
    ids=["missing", "invalid", "not-object", "empty"],
)
def test_bad_configuration_stops_start_up(tmp_path, content, message):
    if content is not None:
        (tmp_path / "zorvan.env.json").write_text(content)
    proc = subprocess.run([str(BINARY)], cwd=tmp_path, capture_output=True, timeout=30)
    assert proc.returncode != 0
    assert message in proc.stderr.decode()


def test_missing_certificate_exits_with_failure(tmp_path, embedded_db):
    prepare_workdir(tmp_path, port_as_string=str(free_port()), mongo_uri=embedded_db)
    (tmp_path / "cert" / "server.crt").unlink()
    proc = subprocess.run([str(BINARY)], cwd=tmp_path, capture_output=True, timeout=30)
    assert proc.returncode != 0
    assert "cert/server.crt" in proc.stderr.decode()


def test_port_in_use_exits_with_failure(tmp_path, embedded_db):
    with socket.socket() as busy:
        busy.bind(("0.0.0.0", 0))
        busy.listen()
        prepare_workdir(tmp_path, port_as_string=str(busy.getsockname()[1]), mongo_uri=embedded_db)
        proc = subprocess.run([str(BINARY)], cwd=tmp_path, capture_output=True, timeout=60)
    assert proc.returncode != 0


def test_file_value_replaces_environment_variable(start_server):
    # The environment names a port that is not free; the file's port wins.
    env = dict(os.environ, port_as_string="1")
    s = start_server(env=env)
    assert requests.get(s.base + "/x", verify=s.ca).status_code == 404


def worker_pids(s):
    deadline = time.time() + 10
    while time.time() < deadline:
        out = s.stdout()
        if "workers" in out:
            return [int(p) for p in out.split("workers", 1)[1].split("\n", 1)[0].split()]
        time.sleep(0.1)
    raise AssertionError("no banner")


def gone(pid):
    try:
        os.kill(pid, 0)
        return False
    except ProcessLookupError:
        return True


def wait_until(predicate, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def test_a_worker_ending_stops_the_whole_server(start_server):
    s = start_server()
    pids = worker_pids(s)
    os.kill(pids[0], signal.SIGKILL)
    s.proc.wait(timeout=15)
    assert s.proc.returncode != 0
    assert wait_until(lambda: all(gone(p) for p in pids))


def test_unreachable_database_stops_start_up(tmp_path):
    # Nothing listens on port 1; the short selection time-out keeps the test quick.
    prepare_workdir(tmp_path, port_as_string=str(free_port()),
                    mongo_uri="mongodb://127.0.0.1:1/?serverSelectionTimeoutMS=500")
    proc = subprocess.run([str(BINARY)], cwd=tmp_path, capture_output=True, timeout=60)
    assert proc.returncode != 0
    assert proc.stderr.decode().strip()


def test_workers_exit_when_the_first_process_is_gone(start_server):
    s = start_server()
    pids = worker_pids(s)
    sockets = os.path.join(tempfile.gettempdir(), f"zorvan-{s.proc.pid}")
    assert os.path.isdir(sockets)
    s.proc.kill()
    s.proc.wait()
    assert wait_until(lambda: all(gone(p) for p in pids))
    # The workers tidy up their sockets themselves, the last one the folder.
    assert wait_until(lambda: not os.path.exists(sockets))

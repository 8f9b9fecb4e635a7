"""Starts the embedded database and the server for the black-box suites.

The server runs from the freshly built executable in a temporary working
directory prepared the way `make run` prepares ./run, on free ports, with
its standard output and error captured to files the tests can read."""
import json
import os
import pathlib
import shutil
import signal
import socket
import ssl
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BINARY = ROOT / "build" / "zorvan"
EMBEDDED = ROOT / "tools" / "embedded-mongo.sh"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def prepare_workdir(path, **settings):
    subprocess.run([str(ROOT / "scripts" / "prepare-run.sh"), str(path)], check=True)
    env_file = path / "zorvan.env.json"
    config = json.loads(env_file.read_text())
    config.update(settings)
    env_file.write_text(json.dumps(config, ensure_ascii=False))
    return config


class ServerProcess:
    """One running server: its first process, working directory and logs."""

    def __init__(self, workdir, port, env=None):
        self.workdir = workdir
        self.port = port
        self.stdout_path = workdir / "stdout.log"
        self.stderr_path = workdir / "stderr.log"
        self.proc = subprocess.Popen(
            [str(BINARY)],
            cwd=workdir,
            stdout=open(self.stdout_path, "wb"),
            stderr=open(self.stderr_path, "wb"),
            env=env if env is not None else os.environ.copy(),
        )

    @property
    def base(self):
        return f"https://localhost:{self.port}"

    @property
    def ca(self):
        return str(self.workdir / "cert" / "server.crt")

    def stdout(self):
        return self.stdout_path.read_text(errors="replace")

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def wait_ready(self, timeout=60):
        deadline = time.time() + timeout
        ctx = ssl.create_default_context(cafile=self.ca)
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"server exited with {self.proc.returncode}: {self.stderr()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1) as raw:
                    with ctx.wrap_socket(raw, server_hostname="localhost"):
                        return self
            except OSError:
                time.sleep(0.1)
        raise RuntimeError("server did not start listening in time: " + self.stderr())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


@pytest.fixture(scope="session")
def embedded_db(tmp_path_factory):
    """A fresh in-memory embedded database for the whole run."""
    d = tmp_path_factory.mktemp("db")
    pid_file, port_file = d / "pid", d / "port"
    subprocess.run(
        [str(EMBEDDED), "start", "--memory", "--port", "0", "--pid-file", str(pid_file),
         "--port-file", str(port_file), "--log", str(d / "log")],
        check=True,
    )
    try:
        yield f"mongodb://127.0.0.1:{port_file.read_text().strip()}"
    finally:
        subprocess.run([str(EMBEDDED), "stop", "--pid-file", str(pid_file)], check=False)


@pytest.fixture(scope="session")
def server(tmp_path_factory, embedded_db):
    """The server with its default settings, shared by the suites."""
    workdir = tmp_path_factory.mktemp("server")
    port = free_port()
    prepare_workdir(workdir, port_as_string=str(port), mongo_uri=embedded_db)
    s = ServerProcess(workdir, port).wait_ready()
    yield s
    s.stop()


@pytest.fixture
def start_server(tmp_path, embedded_db):
    """Starts extra servers with custom settings; stops them after the test."""
    started = []

    def start(settings=None, env=None, prepare=True, wait=True):
        workdir = tmp_path / f"srv{len(started)}"
        workdir.mkdir()
        port = free_port()
        if prepare:
            prepare_workdir(workdir, port_as_string=str(port), mongo_uri=embedded_db, **(settings or {}))
        s = ServerProcess(workdir, port, env=env)
        started.append(s)
        return s.wait_ready() if wait else s

    yield start
    for s in started:
        s.stop()


def pytest_sessionstart(session):
    if not BINARY.exists():
        raise pytest.UsageError(f"{BINARY} is missing: build first (make build)")
    shutil.which("java") or print("warning: java not found; the embedded database cannot start")

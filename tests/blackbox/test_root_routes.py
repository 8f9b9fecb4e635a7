"""Routes at the root: static files, the cross-origin policy of the command
API, and the metrics page."""
import socket
import ssl

import pytest
import requests

ALLOW_METHODS = "GET, POST, HEAD, PUT, DELETE, PATCH, OPTIONS, TRACE"
ALLOW_HEADERS = (
    "*, Content-Type, Authorization, Mode, cihaz_kimlik, cihaz_bilgi, uygulama, access-control-allow-origin, "
    "access-control-allow-credentials, cihaz_tipi, Content-Type, X-Requested-With"
)
EXPOSE_HEADERS = "*, Content-Length, Content-Type, X-Requested-With"


def raw_get(server, target):
    """Sends the request target byte for byte; HTTP clients would normalise it."""
    ctx = ssl.create_default_context(cafile=server.ca)
    request = f"GET {target} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n".encode()
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as raw:
        with ctx.wrap_socket(raw, server_hostname="localhost") as tls:
            tls.sendall(request)
            chunks = []
            while True:
                try:
                    b = tls.recv(65536)
                except (ssl.SSLError, ConnectionResetError):
                    break
                if not b:
                    break
                chunks.append(b)
    head, _, body = b"".join(chunks).partition(b"\r\n\r\n")
    return int(head.split(b" ", 2)[1]), body


# --- static files -----------------------------------------------------------

@pytest.mark.parametrize("path", ["/users.png", "/./users.png", "/users%2epng", "//users.png"])
def test_static_file_is_served(server, path):
    expected = (server.workdir / "statik" / "users.png").read_bytes()
    status, body = raw_get(server, path)
    assert status == 200
    assert body == expected


def test_static_file_headers_and_head(server):
    expected = (server.workdir / "statik" / "users.png").read_bytes()
    r = requests.get(server.base + "/users.png", verify=server.ca)
    assert r.headers["Content-Type"] == "image/png"
    assert r.content == expected
    r = requests.head(server.base + "/users.png", verify=server.ca)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "image/png"
    assert int(r.headers["Content-Length"]) == len(expected)
    assert r.content == b""


@pytest.mark.parametrize("method", ["POST", "PUT", "DELETE"])
def test_static_files_answer_only_get_and_head(server, method):
    r = requests.request(method, server.base + "/users.png", verify=server.ca)
    assert r.status_code == 404
    assert r.text == f"Cannot {method} /users.png"


def test_index_page_is_served_for_directories(start_server):
    s = start_server()
    statik = s.workdir / "statik"
    (statik / "index.html").write_text("<h1>ana sayfa</h1>")
    (statik / "alt").mkdir()
    (statik / "alt" / "index.html").write_text("<h1>alt sayfa</h1>")
    for path, text in [("/", "<h1>ana sayfa</h1>"), ("/alt/", "<h1>alt sayfa</h1>"), ("/alt", "<h1>alt sayfa</h1>")]:
        r = requests.get(s.base + path, verify=s.ca)
        assert r.status_code == 200, path
        assert r.headers["Content-Type"].startswith("text/html"), path
        assert r.text == text


def test_directory_without_index_falls_through(start_server):
    s = start_server()
    (s.workdir / "statik" / "bos").mkdir()
    r = requests.get(s.base + "/bos/", verify=s.ca)
    assert r.status_code == 404
    # Without an index page the root route answers from the session.
    assert requests.get(s.base + "/", verify=s.ca).text.strip() == "null"


@pytest.mark.parametrize(
    "target",
    [
        "/../zorvan.env.json",
        "/..%2f..%2fzorvan.env.json",
        "/..%2fzorvan.env.json",
        "/%2e%2e/zorvan.env.json",
        "/%2e%2e%2fzorvan.env.json",
        "/..%5czorvan.env.json",
        "/users.png/../../zorvan.env.json",
        "/..%2fcert%2fserver.key",
        "/%252e%252e%252fzorvan.env.json",
        "/..%00/zorvan.env.json",
    ],
)
def test_no_file_outside_the_static_folder_is_served(server, target):
    status, body = raw_get(server, target)
    assert status != 200
    assert b"mongo_uri" not in body
    assert b"PRIVATE KEY" not in body


# --- cross-origin policy of the command API ---------------------------------

def preflight(server, path="/qapiv1/komut", origin="https://localhost:3000", **extra):
    headers = {"Origin": origin, "Access-Control-Request-Method": "POST", **extra}
    return requests.options(server.base + path, headers=headers, verify=server.ca)


def vary(response):
    return {v.strip().lower() for v in response.headers.get("Vary", "").split(",") if v.strip()}


def assert_origin_granted(r, origin, allowed):
    """The answer lets the origin read it (with credentials), or says nothing of it."""
    if allowed:
        assert r.headers["Access-Control-Allow-Origin"] == origin
        assert r.headers["Access-Control-Allow-Credentials"] == "true"
    else:
        assert "Access-Control-Allow-Origin" not in r.headers
        assert "Access-Control-Allow-Credentials" not in r.headers


@pytest.mark.parametrize(
    "origin, allowed",
    [
        ("https://localhost:3000", True),
        ("https://localhost:5173", True),
        ("HTTPS://LocalHost:5173", True),
        ("http://localhost:3000", False),
        ("https://localhost:3001", False),
        ("https://localhost:3000.evil.test", False),
        ("https://evil.test", False),
        ("null", False),
    ],
)
def test_preflight(server, origin, allowed):
    r = preflight(server, origin=origin)
    assert r.status_code == 204
    assert r.content == b""
    assert_origin_granted(r, origin, allowed)
    assert r.headers["Access-Control-Allow-Methods"] == ALLOW_METHODS
    assert r.headers["Access-Control-Allow-Headers"] == ALLOW_HEADERS
    assert r.headers["Access-Control-Expose-Headers"] == EXPOSE_HEADERS
    assert "Access-Control-Max-Age" not in r.headers
    assert {"access-control-request-method", "access-control-request-headers", "origin"} <= vary(r)


@pytest.mark.parametrize("path", ["/qapiv1", "/qapiv1/a/b/c"])
def test_preflight_covers_the_whole_command_api(server, path):
    r = preflight(server, path=path)
    assert r.status_code == 204
    assert r.headers["Access-Control-Allow-Origin"] == "https://localhost:3000"


@pytest.mark.parametrize("sent, granted", [("true", True), ("false", False), (None, False)])
def test_private_network_preflight(server, sent, granted):
    extra = {"Access-Control-Request-Private-Network": sent} if sent else {}
    r = preflight(server, **extra)
    assert r.status_code == 204
    assert r.headers.get("Access-Control-Allow-Private-Network") == ("true" if granted else None)


@pytest.mark.parametrize("path", ["/oruv/komut", "/metrics", "/qapiv1x/komut", "/qapiv2/komut"])
def test_no_cross_origin_policy_outside_the_command_api(server, path):
    r = preflight(server, path=path)
    assert "Access-Control-Allow-Origin" not in r.headers
    assert "Access-Control-Allow-Methods" not in r.headers


@pytest.mark.parametrize(
    "method, origin, allowed",
    [
        ("POST", "https://localhost:3000", True),
        ("POST", "https://evil.test", False),
        ("GET", "https://localhost:5173", True),
        ("GET", "https://evil.test", False),
    ],
)
def test_simple_request_with_origin_reaches_its_route(server, method, origin, allowed):
    r = requests.request(method, server.base + "/qapiv1/yok", headers={"Origin": origin}, verify=server.ca)
    if method == "POST":
        assert r.status_code == 200
        assert r.json()["durum"]["mesaj"] == "Cannot POST /qapiv1/yok"
    else:
        assert r.status_code == 404
        assert r.text == "Cannot GET /qapiv1/yok"
    assert "origin" in vary(r)
    assert_origin_granted(r, origin, allowed)
    # Only a preflight lists methods and headers.
    assert "Access-Control-Allow-Methods" not in r.headers


def test_options_without_request_method_is_no_preflight(server):
    r = requests.options(server.base + "/qapiv1/komut", headers={"Origin": "https://localhost:3000"},
                         verify=server.ca)
    assert r.status_code != 204
    assert "Access-Control-Allow-Methods" not in r.headers


def test_allowed_origins_come_from_the_settings(start_server):
    s = start_server(settings={"on_yuz_adresi_1": "https://panel.ornek.test", "on_yuz_adresi_2": ""})
    assert preflight(s, origin="https://panel.ornek.test").headers.get(
        "Access-Control-Allow-Origin") == "https://panel.ornek.test"
    for origin in ["https://localhost:3000", "https://localhost:5173", ""]:
        r = requests.options(s.base + "/qapiv1/komut",
                             headers={"Origin": origin or "null", "Access-Control-Request-Method": "POST"},
                             verify=s.ca)
        assert "Access-Control-Allow-Origin" not in r.headers, origin


# --- metrics ----------------------------------------------------------------

def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def test_metrics_as_json(server):
    r = requests.get(server.base + "/metrics", headers={"Accept": "application/json"}, verify=server.ca)
    assert r.status_code == 200
    assert r.headers["Content-Type"].startswith("application/json")
    m = r.json()
    assert set(m) == {"pid", "os"}
    assert set(m["pid"]) == {"cpu", "ram", "conns"}
    assert set(m["os"]) == {"cpu", "ram", "total_ram", "load_avg", "conns"}
    for group in m.values():
        for name, v in group.items():
            assert is_number(v), (name, v)
            assert v >= 0, (name, v)
    assert m["pid"]["ram"] > 0
    assert 0 < m["os"]["ram"] <= m["os"]["total_ram"]
    assert m["pid"]["ram"] <= m["os"]["total_ram"]


@pytest.mark.parametrize(
    "accept", [None, "*/*", "text/html", "application/json, text/plain", "Application/JSON", "application/json; q=1"]
)
def test_metrics_page_for_any_other_accept(server, accept):
    r = requests.get(server.base + "/metrics", headers={"Accept": accept}, verify=server.ca)
    assert r.status_code == 200
    assert r.headers["Content-Type"] == "text/html; charset=utf-8"
    assert "<title>Zorvan Metrikler</title>" in r.text


@pytest.mark.parametrize("method", ["POST", "PUT", "DELETE", "PATCH"])
def test_metrics_refuse_other_methods(server, method):
    r = requests.request(method, server.base + "/metrics", verify=server.ca)
    assert r.status_code == 405

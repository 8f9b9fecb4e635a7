"""The request chain every request passes: body parsing, the envelope around
commands, and the request id."""
import re
import time
import uuid
from concurrent.futures import ThreadPoolExecutor

import pytest
import requests

PARSE_ERROR = "JSON Parse Hatası: "
UUID_RE = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")

USER_REMEDIES = [
    "Bir Kaç Kere Daha Deneyin.",
    "Girdiğiniz Bilgileri Kontrol Ediniz",
    "Sorun Devam Ediyorsa Yazılım Sahibi İle İletişime Geçin.Sistemsel Değişiklikler Olabilir",
]
DEVELOPER_REMEDIES = [
    "Bir Kaç Kere Daha Request Edin.",
    "Request Ettiğiniz Parametreleri Tekrar Gözden Geçirin",
    "Sorun Devam Ediyorsa Api Değişim Günlüklerini Kontrol Ediniz Ve Değişimleri Uygulayınız.",
    "Sorun Hala devam Ediyorsa Bizimle İletişime Geçiniz.",
]


def unknown_command_envelope(path):
    return {
        "durum": {
            "kodu": 200,
            "tamamlandi": False,
            "mesaj": f"Cannot POST {path}",
            "hata": True,
            "hatalar": [
                {
                    "kategori": "Zorvan Sistem",
                    "kod": 50010000,
                    "baslik": "Komut Çalıştırılırken Hata",
                    "mesaj": f"{path} Adresi Tanımlanmamış",
                    "sistemMesaji": f"Cannot POST {path}",
                    "cozumler": {"kullanici": USER_REMEDIES, "yazilimci": DEVELOPER_REMEDIES},
                }
            ],
        },
        "sonuc": None,
    }


def stdout_lines(server):
    return server.stdout().splitlines()


def wait_for_line(server, line, timeout=10):
    """Index of `line` in the server's standard output, waiting for it to appear."""
    deadline = time.time() + timeout
    while True:
        lines = stdout_lines(server)
        if line in lines:
            return lines.index(line)
        if time.time() > deadline:
            raise AssertionError(f"{line!r} never appeared on standard output")
        time.sleep(0.05)


def lines_caused_by(server, send):
    """Standard-output lines written while `send()` ran.

    A marker command is sent afterwards and waited for; the server writes its
    lines before it answers, so everything in between belongs to `send()`."""
    start = f"/qapiv1/isaret/{uuid.uuid4()}"
    end = f"/qapiv1/isaret/{uuid.uuid4()}"
    requests.post(server.base + start, verify=server.ca)
    first = wait_for_line(server, "Hata Mevcut -->Cannot POST " + start)
    result = send()
    requests.post(server.base + end, verify=server.ca)
    last = wait_for_line(server, "Hata Mevcut -->Cannot POST " + end)
    return result, stdout_lines(server)[first + 1:last]


# --- the envelope -----------------------------------------------------------

@pytest.mark.parametrize("path", ["/qapiv1/yok/komut", "/oruv/bilinmeyen", "/qapi", "/oruv"])
def test_unknown_command_is_answered_in_the_envelope(server, path):
    r, lines = lines_caused_by(server, lambda: requests.post(server.base + path, verify=server.ca))
    assert r.status_code == 200
    assert r.headers["Content-Type"].startswith("application/json")
    body = r.json()
    assert body == unknown_command_envelope(path)
    # Clients read the fields positionally in some places; the order is fixed.
    assert list(body) == ["durum", "sonuc"]
    assert list(body["durum"]) == ["kodu", "tamamlandi", "mesaj", "hata", "hatalar"]
    assert list(body["durum"]["hatalar"][0]) == [
        "kategori", "kod", "baslik", "mesaj", "sistemMesaji", "cozumler"]
    assert list(body["durum"]["hatalar"][0]["cozumler"]) == ["kullanici", "yazilimci"]
    assert lines == [f"Hata Mevcut -->Cannot POST {path}"]


def test_query_string_is_not_part_of_the_command_path(server):
    r = requests.post(server.base + "/qapiv1/yok?a=1&b=2", verify=server.ca)
    assert r.json() == unknown_command_envelope("/qapiv1/yok")


def test_envelope_replaces_body_sent_by_client(server):
    # The client's own JSON must never leak through as the answer.
    r = requests.post(server.base + "/qapiv1/yansit", json={"durum": "sahte", "sonuc": 1}, verify=server.ca)
    assert r.json() == unknown_command_envelope("/qapiv1/yansit")


@pytest.mark.parametrize(
    "method, path, wrapped",
    [
        ("POST", "/qapiv1/x", True),
        ("POST", "/qapix/y", True),
        ("POST", "/oruv/x/y", True),
        ("POST", "/oruv/api-raw", True),
        ("POST", "/oruv/api/freecad", True),
        ("POST", "/oruv/api/freecad/render", False),
        ("POST", "/oruv/api/freecad/render/parca", False),
        ("POST", "/oruv/api-raw/x", False),
        ("POST", "/oruv/admin/filebrowser", False),
        ("POST", "/oruv/admin/filebrowser/liste", False),
        ("POST", "/QAPIV1/x", False),
        ("POST", "/Oruv/x", False),
        ("POST", "/api/qapiv1", False),
        ("GET", "/qapiv1/x", False),
        ("GET", "/oruv/x", False),
        ("PUT", "/qapiv1/x", False),
        ("DELETE", "/oruv/x", False),
        ("PATCH", "/qapiv1/x", False),
    ],
)
def test_which_requests_are_wrapped(server, method, path, wrapped):
    r = requests.request(method, server.base + path, verify=server.ca)
    if wrapped:
        assert r.status_code == 200
        assert r.json() == unknown_command_envelope(path)
    else:
        assert r.status_code == 404
        assert r.headers["Content-Type"] == "text/plain; charset=utf-8"
        assert r.text == f"Cannot {method} {path}"


# --- body parsing -----------------------------------------------------------

def form_part(value):
    return {"req_body": (None, value)}


@pytest.mark.parametrize(
    "kwargs, logs_error",
    [
        ({"data": b"{not json", "headers": {"Content-Type": "application/json"}}, True),
        ({"data": b"[1, 2", "headers": {"Content-Type": "application/json"}}, True),
        ({"data": b'{"a": 1}', "headers": {"Content-Type": "application/json"}}, False),
        ({"data": b"[1, 2]", "headers": {"Content-Type": "application/json"}}, False),
        ({"data": b"42", "headers": {"Content-Type": "application/json"}}, False),
        ({}, False),
        ({"params": {"req_body": "{bad"}}, True),
        ({"params": {"req_body": '{"a": [1]}'}}, False),
        ({"data": {"req_body": "{bad"}}, True),
        # The form value wins over the raw body, which here is not JSON.
        ({"data": {"req_body": '{"a": 1}'}}, False),
        ({"data": {"other": "1"}}, True),
        ({"files": form_part("{bad")}, True),
        ({"files": form_part('["ok"]')}, False),
    ],
    ids=[
        "raw-broken-object", "raw-broken-array", "raw-object", "raw-array", "raw-number", "empty",
        "query-broken", "query-valid", "urlencoded-broken", "urlencoded-valid", "urlencoded-without-field",
        "multipart-broken", "multipart-valid",
    ],
)
def test_body_that_is_not_json_is_logged_and_request_goes_on(server, kwargs, logs_error):
    path = f"/qapiv1/govde/{uuid.uuid4()}"
    r, lines = lines_caused_by(server, lambda: requests.post(server.base + path, verify=server.ca, **kwargs))
    assert r.json() == unknown_command_envelope(path)
    parse_errors = [line for line in lines if line.startswith(PARSE_ERROR)]
    assert len(parse_errors) == (1 if logs_error else 0), lines
    if logs_error:
        assert len(parse_errors[0]) > len(PARSE_ERROR), "the parser's own text is missing"
    # Lines are written whole: nothing else but our two kinds should be there.
    assert all(line.startswith(PARSE_ERROR) or line.startswith("Hata Mevcut -->") for line in lines), lines


def test_body_is_parsed_for_unwrapped_requests_too(server):
    r, lines = lines_caused_by(
        server, lambda: requests.get(server.base + "/yok", params={"req_body": "{bad"}, verify=server.ca))
    assert r.status_code == 404
    assert r.text == "Cannot GET /yok"
    assert sum(line.startswith(PARSE_ERROR) for line in lines) == 1


def test_log_lines_stay_whole_under_concurrent_requests(server):
    # Several workers write to the same output; a line split in two would
    # break anything that reads the log line by line.
    paths = [f"/qapiv1/eszamanli/{uuid.uuid4()}" for _ in range(40)]

    def send_all():
        with ThreadPoolExecutor(max_workers=8) as pool:
            return list(pool.map(
                lambda p: requests.post(server.base + p, data=b"{kirik", verify=server.ca), paths))

    answers, lines = lines_caused_by(server, send_all)
    assert all(a.status_code == 200 for a in answers)
    assert sorted(line for line in lines if not line.startswith(PARSE_ERROR)) == sorted(
        f"Hata Mevcut -->Cannot POST {p}" for p in paths)
    assert sum(line.startswith(PARSE_ERROR) for line in lines) == len(paths)


@pytest.mark.parametrize(
    "body",
    [b"[" * 100_000 + b"]" * 100_000, b'{"a":' * 100_000 + b"1" + b"}" * 100_000],
    ids=["array", "object"],
)
def test_deeply_nested_body_does_not_bring_the_server_down(server, body):
    path = f"/qapiv1/derin/{uuid.uuid4()}"
    r, lines = lines_caused_by(
        server,
        lambda: requests.post(server.base + path, data=body, headers={"Content-Type": "application/json"},
                              verify=server.ca),
    )
    assert r.status_code == 200
    assert r.json() == unknown_command_envelope(path)
    assert sum(line.startswith(PARSE_ERROR) for line in lines) == 1, lines
    assert server.proc.poll() is None
    assert requests.get(server.base + "/", verify=server.ca).status_code == 200


@pytest.mark.parametrize(
    "field_names",
    [["65a1b2c3d4e5f60718293a4b"], ["not-an-object-id"], ["65a1b2c3d4e5f60718293a4b", "other", "65a1b2c3d4e5f60718293a4b"]],
    ids=["object-id", "plain-name", "several"],
)
def test_multipart_with_files_reaches_the_routes(server, field_names):
    path = f"/qapiv1/yukle/{uuid.uuid4()}"
    files = [("req_body", (None, '{"baslik": "dosya"}'))]
    files += [(name, (f"dosya{i}.txt", f"icerik {i}".encode(), "text/plain")) for i, name in enumerate(field_names)]
    r, lines = lines_caused_by(server, lambda: requests.post(server.base + path, files=files, verify=server.ca))
    assert r.status_code == 200
    assert r.json() == unknown_command_envelope(path)
    assert not any(line.startswith(PARSE_ERROR) for line in lines), lines


# --- request id -------------------------------------------------------------

REQUESTS = [
    ("GET", "/yok/boyle/bir/yer", {}),
    ("POST", "/qapiv1/yok", {}),
    ("POST", "/oruv/api-raw/yok", {}),
    ("GET", "/", {}),
    ("GET", "/users.png", {}),
    ("HEAD", "/users.png", {}),
    ("GET", "/metrics", {"Accept": "application/json"}),
    ("POST", "/metrics", {}),
    ("OPTIONS", "/qapiv1/x", {"Origin": "https://localhost:3000", "Access-Control-Request-Method": "POST"}),
]
REQUEST_IDS = [f"{m} {p}" for m, p, _ in REQUESTS]


@pytest.mark.parametrize("method, path, headers", REQUESTS, ids=REQUEST_IDS)
def test_request_id_is_echoed(server, method, path, headers):
    sent = "istek-" + uuid.uuid4().hex
    r = requests.request(method, server.base + path, headers={**headers, "X-Request-ID": sent}, verify=server.ca)
    assert r.headers.get("X-Request-ID") == sent


@pytest.mark.parametrize("method, path, headers", REQUESTS, ids=REQUEST_IDS)
def test_request_id_is_generated_when_missing(server, method, path, headers):
    ids = [
        requests.request(method, server.base + path, headers=headers, verify=server.ca).headers.get("X-Request-ID")
        for _ in range(2)
    ]
    for i in ids:
        assert i is not None and UUID_RE.match(i), ids
    assert ids[0] != ids[1]

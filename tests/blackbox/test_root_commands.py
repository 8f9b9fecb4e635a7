"""Commands of the root API that need no account: the test command and the
desktop application's update information."""
import json
import subprocess

import requests

UPDATE_ROUTE = "/qapiv1/zorvan.cmd.Zorvan.sistem.windows.guncelleme.bilgi"
EMPTY_OK = {
    "durum": {"kodu": 200, "tamamlandi": True, "mesaj": "OK", "hata": False, "hatalar": None},
    "sonuc": None,
}


def png(width, height):
    return subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", f"testsrc=size={width}x{height}",
         "-frames:v", "1", "-f", "image2", "-c:v", "png", "pipe:1"],
        check=True, capture_output=True).stdout


def dimensions(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "csv=p=0:s=x",
                          str(path)], check=True, capture_output=True, text=True).stdout
    return out.strip()


def test_test_command_without_a_file_answers_an_empty_envelope(server):
    r = requests.post(server.base + "/qapiv1/zorvan.cmd.test", json={"a": 1}, verify=server.ca)
    assert r.status_code == 200
    assert r.json() == EMPTY_OK


def test_test_command_saves_and_compresses_the_first_file(start_server):
    s = start_server()
    files = [("ilk", ("manzara.png", png(2400, 1200), "image/png")), ("ikinci", ("b.png", png(8, 8), "image/png"))]
    r = requests.post(s.base + "/qapiv1/zorvan.cmd.test", files=files, verify=s.ca)
    assert r.status_code == 200
    assert r.json() == EMPTY_OK
    left = sorted(p.name for p in (s.workdir / "ffmpeg" / "files").iterdir())
    # Only the first file, kept with its compressed copy; nothing is cleaned up.
    assert len(left) == 2, left
    original, compressed = left
    assert original.endswith("manzara.png") and compressed == original + ".png"
    assert dimensions(s.workdir / "ffmpeg" / "files" / compressed) == "1920x960"
    assert (s.workdir / "ffmpeg" / "files" / compressed).read_bytes()[:2] == b"\xff\xd8"
    assert "v1/zorvan.cmd.test" in s.stderr()


def test_test_command_survives_a_file_it_cannot_compress(start_server):
    s = start_server()
    files = {"f": ("belge.pdf", b"%PDF-1.4\n1 0 obj\n<<>>\nendobj\n", "application/pdf")}
    r = requests.post(s.base + "/qapiv1/zorvan.cmd.test", files=files, verify=s.ca)
    assert r.json() == EMPTY_OK
    assert "MIME türü tespit edilemedi" in s.stderr()


def test_update_information_is_passed_through_with_sorted_keys(start_server):
    s = start_server()
    target = s.workdir / "sistem" / "kok" / "flutter_guncelleme.json"
    target.write_text('{"surum": "2.4.1", "adres": "https://example.invalid/x.msix", "zorunlu": false}')
    r = requests.get(s.base + UPDATE_ROUTE, verify=s.ca)
    assert r.status_code == 200
    assert r.headers["Content-Type"].startswith("application/json")
    assert r.text == json.dumps({"adres": "https://example.invalid/x.msix", "surum": "2.4.1", "zorunlu": False},
                                separators=(",", ":"))
    # Read on every request: a change shows at once.
    target.write_text('{"surum": "2.4.2"}')
    assert requests.get(s.base + UPDATE_ROUTE, verify=s.ca).json() == {"surum": "2.4.2"}


def test_update_information_failures_are_plain_text_500(start_server):
    s = start_server()
    target = s.workdir / "sistem" / "kok" / "flutter_guncelleme.json"
    for content, text in [("not json", "JSON çözme hatası"), ("[1, 2]", "JSON çözme hatası"),
                          (None, "Dosya okuma hatası")]:
        if content is None:
            target.unlink()
        else:
            target.write_text(content)
        r = requests.get(s.base + UPDATE_ROUTE, verify=s.ca)
        assert r.status_code == 500, content
        assert r.headers["Content-Type"].startswith("text/plain")
        assert r.text == text

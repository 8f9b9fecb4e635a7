"""Sessions kept in the database and carried by the "sid" cookie."""
import datetime
import email.utils
import re
import uuid

import bson
import pymongo
import pymongo.common
import pytest
import requests

COOKIE_RE = re.compile(
    r"^sid=(?P<id>[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}); Path=/; Max-Age=86400; "
    r"Expires=(?P<expires>[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT); "
    r"Secure; HttpOnly; SameSite=Lax$"
)
DAY = datetime.timedelta(days=1)
# Generous: only meant to tell "about a day from now" from anything else.
SLACK = datetime.timedelta(hours=1)


@pytest.fixture(scope="module")
def sessions(embedded_db):
    # The embedded database reports MongoDB 4.0 (wire version 7), which recent
    # drivers refuse outright; the plain finds and updates used here work the same.
    saved = pymongo.common.MIN_SUPPORTED_WIRE_VERSION
    pymongo.common.MIN_SUPPORTED_WIRE_VERSION = min(saved, 7)
    client = pymongo.MongoClient(embedded_db, tz_aware=True)
    try:
        yield client["zorvan"]["go_sessions"]
    finally:
        client.close()
        pymongo.common.MIN_SUPPORTED_WIRE_VERSION = saved


def now():
    return datetime.datetime.now(datetime.timezone.utc)


def get(server, path, sid=None, headers=None):
    headers = dict(headers or {})
    if sid:
        headers["Cookie"] = f"sid={sid}"
    return requests.get(server.base + path, headers=headers, verify=server.ca)


def sid_cookies(response):
    return [c for c in response.raw.headers.getlist("Set-Cookie") if c.startswith("sid=")]


def new_session(server, sid=None):
    """Stores the test value through /zorvanmongo; returns the session id sent back."""
    r = get(server, "/zorvanmongo", sid)
    assert r.status_code == 200
    cookies = sid_cookies(r)
    assert len(cookies) == 1, cookies
    m = COOKIE_RE.match(cookies[0])
    assert m, cookies[0]
    return m["id"]


def test_indexes_on_the_session_collection(server, sessions):
    indexes = sessions.index_information()
    by_keys = {tuple(i["key"]): i for i in indexes.values()}
    assert by_keys[(("key", 1),)].get("unique") is True
    assert by_keys[(("exp", 1),)].get("expireAfterSeconds") == 0


def test_storing_a_value_sets_the_cookie_and_the_document(server, sessions):
    before = now()
    r = get(server, "/zorvanmongo")
    assert r.status_code == 200
    assert r.headers["Content-Type"].startswith("application/json")
    assert r.json() is True
    (cookie,) = sid_cookies(r)
    m = COOKIE_RE.match(cookie)
    assert m, cookie
    expires = email.utils.parsedate_to_datetime(m["expires"])
    assert before + DAY - SLACK <= expires <= now() + DAY + SLACK

    doc = sessions.find_one({"key": m["id"]})
    assert doc is not None
    assert isinstance(doc["value"], bytes)
    assert abs(doc["exp"] - expires) <= datetime.timedelta(seconds=2)
    # The stored value is a BSON document the server itself can read back.
    bson.decode(doc["value"])

    r = get(server, "/", m["id"])
    assert r.status_code == 200
    assert r.json() == {"Test": "Deneme"}


def test_without_a_session_root_answers_null_and_sets_no_cookie(server):
    r = get(server, "/")
    assert r.status_code == 200
    assert r.headers["Content-Type"].startswith("application/json")
    assert r.text.strip() == "null"
    assert sid_cookies(r) == []


def test_saving_again_keeps_the_identifier(server):
    sid = new_session(server)
    assert new_session(server, sid) == sid


def test_reading_does_not_extend_the_session(server, sessions):
    sid = new_session(server)
    exp = sessions.find_one({"key": sid})["exp"]
    r = get(server, "/", sid)
    assert r.json() == {"Test": "Deneme"}
    assert sid_cookies(r) == []
    assert sessions.find_one({"key": sid})["exp"] == exp


def unknown_id(server, sessions):
    return str(uuid.uuid4())


def malformed_id(server, sessions):
    return "bu-bir-oturum-degil"


def expired_id(server, sessions):
    sid = new_session(server)
    sessions.update_one({"key": sid}, {"$set": {"exp": now() - datetime.timedelta(minutes=5)}})
    return sid


@pytest.mark.parametrize("make", [unknown_id, malformed_id, expired_id], ids=["unknown", "malformed", "expired"])
def test_a_cookie_naming_no_live_session_starts_a_new_one(server, sessions, make):
    sid = make(server, sessions)
    r = get(server, "/", sid)
    assert r.status_code == 200
    assert r.text.strip() == "null"
    new_sid = new_session(server, sid)
    assert new_sid != sid
    assert get(server, "/", new_sid).json() == {"Test": "Deneme"}


def test_cookie_is_read_among_other_cookies(server):
    sid = new_session(server)
    r = requests.get(server.base + "/", headers={"Cookie": f"a=1; sid={sid}; b=2"}, verify=server.ca)
    assert r.json() == {"Test": "Deneme"}
    r = requests.get(server.base + "/", headers={"Cookie": f"xsid={sid}; sidx={sid}"}, verify=server.ca)
    assert r.text.strip() == "null"


@pytest.mark.parametrize(
    "stored",
    [bson.Binary(b"this is not bson"), bson.Binary(b"\x10\x00\x00\x00\x02a\x00"), "a string, not bytes"],
    ids=["garbage", "truncated", "not-binary"],
)
def test_undecodable_session_is_a_server_error(server, sessions, stored):
    sid = new_session(server)
    sessions.update_one({"key": sid}, {"$set": {"value": stored}})
    r = get(server, "/", sid, headers={"X-Request-ID": "bozuk-oturum"})
    assert r.status_code == 500
    assert r.headers["Content-Type"].startswith("text/plain")
    assert r.headers.get("X-Request-ID") == "bozuk-oturum"
    # One broken session must not affect anyone else.
    assert get(server, "/").status_code == 200

"""The preview's server over plain HTTP: what it answers, and every request
it must refuse (no token, another Host, another method, hostile numbers),
with the status of each refusal; and its threads stay bounded however many
connections a client opens."""

import http.client
import json
import socket
import time
import urllib.parse

import numpy as np
import pytest

from conftest import wait_for


def get(preview, target, host=None, method="GET", headers=None):
    c = http.client.HTTPConnection("127.0.0.1", preview.port, timeout=10)
    c.putrequest(method, target, skip_host=True)
    c.putheader("Host", host if host is not None else f"127.0.0.1:{preview.port}")
    for k, v in (headers or {}).items():
        c.putheader(k, v)
    c.endheaders()
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, dict(r.getheaders()), body


def target(preview, path, token=True, **params):
    q = ({"token": preview.token} if token is True else {"token": token} if token else {}) | params
    return path + ("?" + urllib.parse.urlencode(q) if q else "")


def test_serves_the_page_model_pictures_and_sound(preview):
    status, headers, page = get(preview, target(preview, "/"))
    assert status == 200 and headers["Content-Type"].startswith("text/html")
    assert preview.token.encode() in page and b"@TOKEN@" not in page
    assert "Access-Control-Allow-Origin" not in headers
    assert "default-src 'none'" in headers["Content-Security-Policy"]
    for path, kind in (("/page.js", "text/javascript"), ("/page.css", "text/css")):
        status, headers, _ = get(preview, target(preview, path))
        assert status == 200 and headers["Content-Type"].startswith(kind)
    status, _, body = get(preview, target(preview, "/model", v=0))
    model = json.loads(body)
    assert status == 200 and model["ok"] and model["timeline"]["frames"] == 300
    # The same version again: nothing new.
    assert get(preview, target(preview, "/model", v=model["version"]))[0] == 204
    status, headers, jpeg = get(preview, target(preview, "/frame", f=100, seq=1, page=7))
    assert status == 200 and headers["Content-Type"] == "image/jpeg" and jpeg[:2] == b"\xff\xd8"
    assert headers["X-Frame"] == "100"
    status, headers, pcm = get(preview, target(preview, "/audio", **{"from": "1.5", "to": "2"}))
    assert status == 200 and headers["X-Sample-Rate"] == "48000" and headers["X-Channels"] == "2"
    assert len(pcm) == 24000 * 2 * 2


def test_the_latest_picture_request_wins(preview):
    # Sequence 5 seen first: a later-arriving 4 of the same page is stale,
    # another page's own counter is its own.
    assert get(preview, target(preview, "/frame", f=10, seq=5, page=1))[0] == 200
    assert get(preview, target(preview, "/frame", f=11, seq=4, page=1))[0] == 204
    assert get(preview, target(preview, "/frame", f=11, seq=1, page=2))[0] == 200


REFUSED = [
    # (what, request target (None: with the token), Host header, method, status)
    ("no token", lambda p: target(p, "/", token=False), None, "GET", 403),
    ("a wrong token", lambda p: target(p, "/", token="0" * 64), None, "GET", 403),
    ("a token cut short", lambda p: target(p, "/", token=p.token[:-1]), None, "GET", 403),
    ("the token and another", lambda p: f"/?token={p.token}&token={'0' * 64}", None, "GET", 403),
    ("a file path without the token", lambda p: "/../../etc/passwd", None, "GET", 403),
    ("another site's name (DNS rebinding)", lambda p: target(p, "/"), "attacker.example:{port}", "GET", 421),
    ("the loopback on another port", lambda p: target(p, "/"), "127.0.0.1:1", "GET", 421),
    ("no Host", lambda p: target(p, "/"), "", "GET", 421),
    ("POST", lambda p: target(p, "/model", v=0), None, "POST", 405),
    ("DELETE", lambda p: target(p, "/"), None, "DELETE", 405),
    ("a path of the file system", lambda p: target(p, "/../../etc/passwd"), None, "GET", 404),
    ("a page file by another name", lambda p: target(p, "/index.html"), None, "GET", 404),
    ("a negative frame", lambda p: target(p, "/frame", f=-1, seq=1, page=1), None, "GET", 400),
    ("a frame past the end", lambda p: target(p, "/frame", f=300, seq=1, page=1), None, "GET", 400),
    ("a huge frame", lambda p: target(p, "/frame", f="9" * 40, seq=1, page=1), None, "GET", 400),
    ("a fractional frame", lambda p: target(p, "/frame", f="1.5", seq=1, page=1), None, "GET", 400),
    ("a hex frame", lambda p: target(p, "/frame", f="0x10", seq=1, page=1), None, "GET", 400),
    ("a frame with spaces", lambda p: target(p, "/frame", f=" 1", seq=1, page=1), None, "GET", 400),
    ("a sequence past 2^53", lambda p: target(p, "/frame", f=1, seq=2 ** 60, page=1), None, "GET", 400),
    ("no sequence", lambda p: target(p, "/frame", f=1, page=1), None, "GET", 400),
    ("a parameter twice", lambda p: target(p, "/frame", f=1, seq=1, page=1) + "&f=2", None, "GET", 400),
    ("an unknown parameter", lambda p: target(p, "/frame", f=1, seq=1, page=1, x=1), None, "GET", 400),
    ("sound from NaN", lambda p: target(p, "/audio", **{"from": "nan", "to": "1"}), None, "GET", 400),
    ("sound to infinity", lambda p: target(p, "/audio", **{"from": "0", "to": "inf"}), None, "GET", 400),
    ("sound backwards", lambda p: target(p, "/audio", **{"from": "2", "to": "1"}), None, "GET", 400),
    ("an empty range of sound", lambda p: target(p, "/audio", **{"from": "1", "to": "1"}), None, "GET", 400),
    ("too long a range of sound", lambda p: target(p, "/audio", **{"from": "0", "to": "10"}), None, "GET", 400),
    ("sound past the end", lambda p: target(p, "/audio", **{"from": "11.5", "to": "12.5"}), None, "GET", 400),
    ("sound at a time of 1e308", lambda p: target(p, "/audio", **{"from": "1e308", "to": "1e309"}), None, "GET", 400),
    ("a thumbnail of no clip", lambda p: target(p, "/thumb", clip=5), None, "GET", 400),
    ("a waveform of no columns", lambda p: target(p, "/wave", clip=0, columns=0), None, "GET", 400),
    ("a waveform a million wide", lambda p: target(p, "/wave", clip=0, columns=10 ** 6), None, "GET", 400),
    ("a model version of words", lambda p: target(p, "/model", v="latest"), None, "GET", 400),
]


def test_refuses_what_it_must(preview):
    table = []
    for what, make, host, method, status in REFUSED:
        got, headers, _ = get(preview, make(preview), host=None if host is None else host.format(port=preview.port),
                              method=method, headers={"Origin": "http://attacker.example"})
        table.append((what, got))
        assert got == status, (what, got)
        assert "Access-Control-Allow-Origin" not in headers, what
    # The pictures and sound are still served after all of it.
    assert get(preview, target(preview, "/frame", f=1, seq=10, page=3))[0] == 200
    print("\n".join(f"| {what} | {status} |" for what, status in table))


def memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line for line in f if line.startswith("VmRSS:")).split()[1])


def test_endless_headers_are_cut_off_with_431(preview):
    before = memory_kib(preview.process.pid)
    s = socket.create_connection(("127.0.0.1", preview.port), timeout=10)
    s.sendall(f"GET /?token={preview.token} HTTP/1.1\r\nHost: 127.0.0.1:{preview.port}\r\n".encode())
    line = b"X-Filler: " + b"a" * 8000 + b"\r\n"
    sent = 0
    try:
        while sent < 256 << 20:  # a quarter of a gigabyte, were it all taken
            s.sendall(line * 16)
            sent += len(line) * 16
    except (BrokenPipeError, ConnectionResetError):
        pass
    assert sent < 16 << 20, "the server stopped reading long before"
    assert s.recv(64).startswith(b"HTTP/1.1 431")
    s.close()
    assert memory_kib(preview.process.pid) - before < 16 << 10
    assert get(preview, target(preview, "/model", v=0))[0] == 200


def test_listens_on_the_loopback_address_only(preview):
    # 127.0.0.2 is the loopback too: a server bound to every address answers there.
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.2", preview.port), timeout=5)


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line for line in f if line.startswith("Threads:")).split()[1])


def test_threads_stay_bounded_under_many_connections(preview):
    assert get(preview, target(preview, "/frame", f=1, seq=1, page=1))[0] == 200
    before = threads_of(preview.process.pid)
    # Idle connections fill the workers and the queue; the rest wait in the
    # kernel's backlog or are not taken at all.
    held = []
    for _ in range(200):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", preview.port))
        held.append(s)
    time.sleep(1.0)
    assert threads_of(preview.process.pid) <= before, "no thread of its own for a connection"
    for s in held:
        s.close()
    # Once they are gone (each worker's read times out) it answers again.
    wait_for(lambda: get(preview, target(preview, "/model", v=0))[0] == 200, timeout=60, step=0.5)


def test_waveform_and_thumbnail_of_a_clip(preview):
    status, _, body = get(preview, target(preview, "/wave", clip=2, columns=50))
    wave = json.loads(body)
    assert status == 200 and len(wave["min"]) == len(wave["max"]) == 50
    lo, hi = np.array(wave["min"]), np.array(wave["max"])
    assert (lo <= hi).all() and hi.max() > 1000, "the chime is not silent"
    status, headers, jpeg = get(preview, target(preview, "/thumb", clip=2))
    assert status == 200 and jpeg[:2] == b"\xff\xd8"

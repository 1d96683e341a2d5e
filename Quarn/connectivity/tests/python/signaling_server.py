#!/usr/bin/python3
"""A rendezvous signalling service for the tests, over HTTPS and WebSocket.

It checks both signatures of every request from the canonical texts, built
here from their written rules (sorted key=value lines joined by line feeds):
the app HMAC-SHA256 under the shared secret and the identity ECDSA P-256
signature under the public key the request carries. It prints one JSON line
per request: method, path, headers in order, body, and the checks' results.

Replies are scripted through standard input, one JSON object a line:
  {"path": "/v1/session/heartbeat", "status": 404, "body": "{...}"}   (queued per path)
  {"path": "/v1/session/ws", "ws": [{"text": "..."}, {"binary": "..."}, {"big": 1048577},
                                    {"status": 401}, {"drop": true}, {"wait": true}]}
A path without a scripted reply answers 200 "{}". Fixed routes for the HTTP
layer: /static, /body/N (N bytes), /big-header, /redirect, /close, /slow (5 s).

Usage: signaling_server.py CERT KEY APP_ID SECRET   (prints the port, then request lines)
"""
import asyncio
import base64
import hashlib
import hmac
import json
import ssl
import sys

from aiohttp import WSMsgType, web
from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec

PREFIX = "x-quarn"
scripts = {}


def emit(record):
    sys.stdout.write(json.dumps(record) + "\n")
    sys.stdout.flush()


def canonical(pairs):
    return "\n".join(f"{k}={v}" for k, v in sorted(pairs.items())).encode("utf-8")


def check_signatures(request, body, app_id, secret):
    h = request.headers
    get = lambda suffix: h.get(PREFIX + suffix, "")
    signed_path = request.path[request.path.find("/v1/"):] if "/v1/" in request.path else request.path
    body_hash = hashlib.sha256(body).hexdigest() if "content-type" in h else hashlib.sha256(b"-").hexdigest()
    common = {
        "bodySHA256": body_hash,
        "method": request.method.upper(),
        "nonce": get("-app-nonce"),
        "path": signed_path,
        "sessionID": get("-session-id"),
        "timestampMs": get("-app-timestamp-ms"),
    }
    app_text = canonical({**common, "appID": app_id, "type": "worker-app-auth-v2"})
    app_mac = base64.b64encode(hmac.new(secret.encode("utf-8"), app_text, hashlib.sha256).digest()).decode()
    app_ok = hmac.compare_digest(app_mac, get("-app-signature")) and get("-app-id") == app_id
    identity_ok = False
    try:
        public = base64.b64decode(get("-public-key"), validate=True)
        key_id = hashlib.sha256(public).hexdigest()
        identity_text = canonical({**common, "nonce": get("-nonce"), "timestampMs": get("-timestamp-ms"),
                                   "keyID": key_id, "type": "worker-request-v2"})
        key = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), public)
        key.verify(base64.b64decode(get("-signature"), validate=True), identity_text, ec.ECDSA(hashes.SHA256()))
        identity_ok = key_id == get("-key-id") and get("-body-sha256") == body_hash
    except (InvalidSignature, ValueError):
        identity_ok = False
    return app_ok, identity_ok, body_hash


def record(request, body, app_id, secret, kind="http"):
    app_ok, identity_ok, body_hash = check_signatures(request, body, app_id, secret)
    emit({"kind": kind, "method": request.method, "path": request.path, "query": request.query_string,
          "headers": [[k.decode("latin-1"), v.decode("latin-1")] for k, v in request.raw_headers],
          "body": body.decode("utf-8", "replace"), "appSignatureValid": app_ok,
          "identitySignatureValid": identity_ok, "bodySHA256": body_hash})


def make_app(app_id, secret):
    async def signed(request):
        body = await request.read()
        record(request, body, app_id, secret)
        queue = scripts.get(request.path)
        if queue:
            reply = queue.pop(0)
            return web.Response(status=reply.get("status", 200), body=reply.get("body", "").encode("utf-8"),
                                content_type="application/json")
        return web.Response(status=200, body=b"{}", content_type="application/json")

    async def websocket(request):
        record(request, b"", app_id, secret, kind="ws")
        queue = scripts.get(request.path)
        plan = queue.pop(0).get("ws", []) if queue else []
        for step in plan:
            if "status" in step:
                return web.Response(status=step["status"], text='{"error":"unauthorized"}')
        socket = web.WebSocketResponse(max_msg_size=0)
        await socket.prepare(request)
        for step in plan:
            if "text" in step:
                await socket.send_str(step["text"])
            elif "binary" in step:
                await socket.send_bytes(step["binary"].encode("utf-8"))
            elif "rawbinary" in step:
                await socket.send_bytes(bytes.fromhex(step["rawbinary"]))
            elif "big" in step:
                await socket.send_str('"' + "a" * (step["big"] - 2) + '"')
            elif "drop" in step:
                request.transport.close()
                return socket
            elif "close" in step:
                await socket.close()
                return socket
        # Wait for the client's close and tell its code.
        async for message in socket:
            if message.type in (WSMsgType.CLOSE, WSMsgType.ERROR):
                break
        emit({"kind": "ws-closed", "code": socket.close_code})
        return socket

    async def static(request):
        return web.Response(status=200, text="ok")

    async def body(request):
        return web.Response(status=200, body=b"x" * int(request.match_info["count"]))

    async def big_header(request):
        return web.Response(status=200, text="ok", headers={"X-Padding": "p" * 9000})

    async def redirect(request):
        return web.Response(status=302, headers={"Location": "/static"}, text="moved")

    async def slow(request):
        await asyncio.sleep(5)
        return web.Response(status=200, text="late")

    async def close(request):
        return web.Response(status=200, text="bye", headers={"Connection": "close"})

    app = web.Application(client_max_size=4 * 1024 * 1024)
    app.router.add_get("/static", static)
    app.router.add_get("/body/{count}", body)
    app.router.add_get("/big-header", big_header)
    app.router.add_get("/redirect", redirect)
    app.router.add_get("/close", close)
    app.router.add_get("/slow", slow)
    app.router.add_get("/{prefix:.*}v1/session/ws", websocket)
    app.router.add_route("*", "/{tail:.*}", signed)
    return app


async def read_scripts():
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            return True
        step = json.loads(line)
        scripts.setdefault(step["path"], []).append(step)
        emit({"kind": "scripted", "path": step["path"]})


async def main():
    cert, key, app_id, secret = sys.argv[1:5]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    # Idle connections are closed after 2 s, so that clients meet a stale kept-alive connection.
    runner = web.AppRunner(make_app(app_id, secret), access_log=None, keepalive_timeout=2)
    await runner.setup()
    site = web.TCPSite(runner, "127.0.0.1", 0, ssl_context=context)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    emit(port)
    await read_scripts()
    await runner.cleanup()


if __name__ == "__main__":
    asyncio.run(main())

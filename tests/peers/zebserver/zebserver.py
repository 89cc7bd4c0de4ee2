#!/usr/bin/python3
"""Stand-in for the maker's HTTPS server, for tests.

Usage: zebserver.py --dir DIR [--openssl PATH]

DIR is a scratch folder owned by the test. On start the server
  * creates a test CA and a server certificate for 127.0.0.1/localhost in DIR
    (ca.pem, server.pem, server.key) and a second, unrelated CA (other_ca.pem),
  * listens on 127.0.0.1 with a free port and prints "ZEBSERVER PORT <n>" on stdout,
  * reads DIR/config.json before every request (missing file: built-in defaults),
  * appends one JSON line per request to DIR/requests.jsonl before answering:
    {"method", "path", "headers": [[name, value], ...] in arrival order, "body_b64"}.

config.json (every key optional):
  "users":    {"<name>": {"password": "...", "installer": bool, "beta": bool}}
  "releases": {"ZEB": [<release JSON>...], "ZEB_BETA": [...]}   list of /device_fw_versions_list
  "latest":   {"ZEB": <release JSON>, "ZEB_BETA": ...}            answer of /fw_verify (absent: 403)
  "packages": {"<main>.<sub>.<patch>": "<file>", "latest": "<file>", "ZEB_BETA:<...>": "<file>"}
  "update_package": "<file>"           body of /zeb_installer_app
  "modules_package": "<file>"          body of /zeb_modules (absent: 404 "Failed to open module")
  "manifest": <JSON>                   answer of /zeb_installer_app_manifest
  "provision": {"serial_base": n, "status": "...", "zeb_state": "..."}
  "login_set_cookie": ["<Set-Cookie value>", ...]   cookies a good /login sets; "%SESSION%" stands
                                       for the new session id (default: one "id=%SESSION%; Path=/;
                                       Secure; HttpOnly")
  "rules": [<rule>...]                 scripted answers, tried in order before the endpoints

A rule: {"method": "GET", "path": "/login_check" (exact, with query) or "path_prefix": "/x",
         "times": n (used n times, then skipped; absent: always),
         "status": 200, "headers": [[name, value]...], "body": "text" | "body_b64": "..." |
         "body_file": "<file>", "redirect": "<url>" (302 with Location),
         "delay_ms": wait before answering, "chunk_size": n, "chunk_delay_ms": wait between chunks,
         "stall_after": n body bytes, then "stall_ms" of silence before the rest,
         "close_after": n body bytes, then the connection is closed (Content-Length stays full),
         "no_content_length": true, "content_length": n (announced instead of the body's length),
         "endless": true (the body is sent over and over until the client goes away; no
         Content-Length unless given),
         "nest": {"marker": "@", "depth": n} (the marker in the body becomes n nested empty arrays)}
Rule use counts and assigned serial numbers start again whenever config.json is written.
"""

import argparse
import base64
import hashlib
import http.server
import json
import os
import secrets
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

DEFAULT_USERS = {
    "installer": {"password": "install-pass", "installer": True, "beta": True},
    "customer": {"password": "customer-pass", "installer": False, "beta": False},
}

DEFAULT_MANIFEST = {"version": [1, 4, 15], "build_time": "2026-01-01T00:00:00Z", "git_hash": "0000000"}


def make_certs(folder, openssl):
    def run(*args):
        subprocess.run([openssl, *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    if os.path.exists(os.path.join(folder, "server.pem")):
        return
    for name in ("ca", "other_ca"):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=ZEB test %s" % name, "-keyout", name + ".key", "-out", name + ".pem",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n")
    run("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", "server.key", "-out", "server.csr")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


class State:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.config_stamp = None
        self.config = {}
        self.rule_uses = {}
        self.sessions = {}       # session id -> user name
        self.serials = {}        # esp id -> serial number

    def load_config(self):
        path = os.path.join(self.folder, "config.json")
        with self.lock:
            try:
                with open(path, "rb") as f:
                    info = os.fstat(f.fileno())
                    raw = f.read()
                stamp = (info.st_ino, info.st_mtime_ns, hashlib.sha256(raw).hexdigest())
            except FileNotFoundError:
                raw = b"{}"
                stamp = None
            if stamp != self.config_stamp:
                self.config = json.loads(raw.decode("utf-8"))
                self.config_stamp = stamp
                self.rule_uses = {}
                self.serials = {}
            return self.config

    def take_rule(self, method, path):
        config = self.load_config()
        with self.lock:
            for index, rule in enumerate(config.get("rules", [])):
                if rule.get("method", method) != method:
                    continue
                if "path" in rule and rule["path"] != path:
                    continue
                if "path_prefix" in rule and not path.startswith(rule["path_prefix"]):
                    continue
                used = self.rule_uses.get(index, 0)
                if "times" in rule and used >= rule["times"]:
                    continue
                self.rule_uses[index] = used + 1
                return rule
        return None

    def log(self, record):
        with self.lock:
            with open(os.path.join(self.folder, "requests.jsonl"), "a", encoding="utf-8") as f:
                f.write(json.dumps(record) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZebTestServer"
    sys_version = ""

    def log_message(self, *args):
        pass

    # -- plumbing -----------------------------------------------------------------------------

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, socket.timeout, BrokenPipeError):
            self.close_connection = True

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, status, body=b"", content_type="text/plain", headers=(), head=False):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if not head and self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True

    def answer_json(self, status, value, headers=()):
        self.answer(status, json.dumps(value, separators=(",", ":")), "application/json", headers)

    def play_rule(self, rule, head):
        if "delay_ms" in rule:
            time.sleep(rule["delay_ms"] / 1000.0)
        status = rule.get("status", 200)
        headers = [tuple(h) for h in rule.get("headers", [])]
        if "redirect" in rule:
            status = rule.get("status", 302)
            headers.append(("Location", rule["redirect"]))
        if "body_b64" in rule:
            body = base64.b64decode(rule["body_b64"])
        elif "body_file" in rule:
            with open(rule["body_file"], "rb") as f:
                body = f.read()
        else:
            body = rule.get("body", "").encode("utf-8")
        if "nest" in rule:
            depth = rule["nest"]["depth"]
            body = body.replace(rule["nest"]["marker"].encode("utf-8"), b"[" * depth + b"]" * depth)
        self.send_response(status)
        names = {name.lower() for name, _ in headers}
        for name, value in headers:
            self.send_header(name, value)
        if "content-type" not in names:
            self.send_header("Content-Type", "application/octet-stream")
        if "content_length" in rule:
            self.send_header("Content-Length", str(rule["content_length"]))
        elif not rule.get("no_content_length") and not rule.get("endless"):
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        if head:
            return
        if rule.get("endless"):
            # Read until close: the answer ends only when the client stops reading.
            piece = body or b"x"
            while len(piece) < 65536:
                piece += piece
            try:
                while True:
                    self.wfile.write(piece)
                    if rule.get("chunk_delay_ms"):
                        self.wfile.flush()
                        time.sleep(rule["chunk_delay_ms"] / 1000.0)
            except (OSError, ssl.SSLError):
                return
        limit = min(rule.get("close_after", len(body)), len(body))
        stall_after = rule.get("stall_after")
        stalled = stall_after is None
        chunk = max(1, rule.get("chunk_size", len(body) or 1))
        sent = 0
        while sent < limit:
            if not stalled and sent == stall_after:
                time.sleep(rule.get("stall_ms", 0) / 1000.0)
                stalled = True
            end = min(sent + chunk, limit)
            if not stalled and sent < stall_after < end:
                end = stall_after
            self.wfile.write(body[sent:end])
            self.wfile.flush()
            sent = end
            if rule.get("chunk_delay_ms") and sent < limit:
                time.sleep(rule["chunk_delay_ms"] / 1000.0)
        if not stalled:
            time.sleep(rule.get("stall_ms", 0) / 1000.0)
        if "close_after" in rule:
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    # -- requests -----------------------------------------------------------------------------

    def do_GET(self):
        self.dispatch("GET")

    def do_POST(self):
        self.dispatch("POST")

    def do_HEAD(self):
        self.dispatch("HEAD")

    def do_PUT(self):
        self.dispatch("PUT")

    def dispatch(self, method):
        body = self.read_body()
        state = self.server.state
        state.log({
            "method": method,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode("ascii"),
        })
        config = state.load_config()
        rule = state.take_rule(method, self.path)
        if rule is not None:
            self.play_rule(rule, method == "HEAD")
            return
        route = urllib.parse.urlsplit(self.path)
        endpoint = ENDPOINTS.get((method if method != "HEAD" else "GET", route.path))
        if endpoint is None:
            self.answer(404, "Not found", head=method == "HEAD")
            return
        endpoint(self, config, body, urllib.parse.parse_qs(route.query), method == "HEAD")

    # -- session ------------------------------------------------------------------------------

    def session_user(self):
        cookies = self.headers.get("Cookie", "")
        for part in cookies.split(";"):
            name, _, value = part.strip().partition("=")
            if name == "id":
                with self.server.state.lock:
                    return self.server.state.sessions.get(value)
        return None

    def user_record(self, config):
        name = self.session_user()
        if name is None:
            return None, None
        return name, config.get("users", DEFAULT_USERS).get(name, {})

    def device_type(self):
        return self.headers.get("DeviceType", "")


def ep_login(h, config, body, query, head):
    form = urllib.parse.parse_qs(body.decode("utf-8"), keep_blank_values=True)
    name = form.get("username", [""])[0]
    password = form.get("password", [""])[0]
    user = config.get("users", DEFAULT_USERS).get(name)
    if user is None or user.get("password") != password:
        h.answer_json(401, {"success": False, "message": "Invalid username or password"})
        return
    sid = secrets.token_hex(16)
    with h.server.state.lock:
        h.server.state.sessions[sid] = name
    cookies = config.get("login_set_cookie", ["id=%SESSION%; Path=/; Secure; HttpOnly"])
    h.answer_json(200, {"success": True, "message": "Logged in"},
                  [("Set-Cookie", c.replace("%SESSION%", sid)) for c in cookies])


def ep_logout(h, config, body, query, head):
    cookies = h.headers.get("Cookie", "")
    for part in cookies.split(";"):
        name, _, value = part.strip().partition("=")
        if name == "id":
            with h.server.state.lock:
                h.server.state.sessions.pop(value, None)
    h.answer(200, "Logged out", headers=[("Set-Cookie", "id=; Path=/; Max-Age=0; Secure; HttpOnly")])


def ep_login_page(h, config, body, query, head):
    h.answer(200, "<html>login</html>", "text/html", head=head)


def ep_login_check(h, config, body, query, head):
    if h.session_user() is None:
        h.answer(302, "", headers=[("Location", "/login")], head=head)
    else:
        h.answer(200, "OK", head=head)


def ep_installer_access(h, config, body, query, head):
    name, user = h.user_record(config)
    if name is None:
        h.answer(302, "", headers=[("Location", "/login")], head=head)
    elif not user.get("installer"):
        h.answer(403, "Forbidden", head=head)
    else:
        h.answer(200, "OK", head=head)


def ep_is_beta(h, config, body, query, head):
    name, user = h.user_record(config)
    if name is None:
        h.answer(401, "Unauthorized", head=head)
    else:
        h.answer_json(200, {"is_beta_tester": bool(user.get("beta"))})


def ep_manifest(h, config, body, query, head):
    value = json.dumps(config.get("manifest", DEFAULT_MANIFEST), separators=(",", ":"))
    h.answer(200, value, "application/json", head=head)


def ep_versions(h, config, body, query, head):
    if h.session_user() is None:
        h.answer(401, "Unauthorized")
        return
    h.answer_json(200, config.get("releases", {}).get(h.device_type(), []))


def ep_fw_verify(h, config, body, query, head):
    latest = config.get("latest", {}).get(h.device_type())
    if h.session_user() is None or latest is None:
        h.answer_json(403, {"message": "No firmware released for this account"})
        return
    h.answer_json(200, latest)


def serve_file(h, path):
    if path is None or not os.path.exists(path):
        h.answer_json(404, {"message": "Package not found"})
        return
    with open(path, "rb") as f:
        h.answer(200, f.read(), "application/zip")


def ep_device_install(h, config, body, query, head):
    if h.session_user() is None:
        h.answer(401, "Unauthorized")
        return
    key = ".".join(query.get(k, ["?"])[0] for k in ("main", "sub", "patch"))
    packages = config.get("packages", {})
    if h.device_type() == "ZEB_BETA":
        key = "ZEB_BETA:" + key
    serve_file(h, packages.get(key))


def ep_fw_zip(h, config, body, query, head):
    if h.session_user() is None:
        h.answer(401, "Unauthorized")
        return
    key = "ZEB_BETA:latest" if h.device_type() == "ZEB_BETA" else "latest"
    serve_file(h, config.get("packages", {}).get(key))


def ep_update(h, config, body, query, head):
    serve_file(h, config.get("update_package"))


def ep_modules(h, config, body, query, head):
    if h.session_user() is None:
        h.answer(401, "Unauthorized")
        return
    try:
        request = json.loads(body.decode("utf-8"))
        ok = (request.get("package_format") == "modules_zip"
              and len(request.get("serial_hash", "")) == 64
              and isinstance(request.get("firmware_version"), list))
    except ValueError:
        ok = False
    if not ok:
        h.answer_json(400, {"message": "Bad modules request"})
        return
    path = config.get("modules_package")
    if path is None or not os.path.exists(path):
        h.answer_json(404, {"message": "Failed to open module package"})
        return
    with open(path, "rb") as f:
        h.answer(200, f.read(), "application/zip")


def text_endpoint(required, reply):
    def endpoint(h, config, body, query, head):
        try:
            request = json.loads(body.decode("utf-8"))
        except ValueError:
            request = None
        if not isinstance(request, dict) or any(not isinstance(request.get(k), str) for k in required):
            h.answer(400, "Bad request")
            return
        h.answer(200, reply)
    return endpoint


def ep_provision(h, config, body, query, head):
    if h.session_user() is None:
        h.answer_json(401, {"message": "Not logged in"})
        return
    try:
        esp_id = json.loads(body.decode("utf-8"))["esp_id"]
    except (ValueError, KeyError, TypeError):
        h.answer_json(400, {"message": "Bad provision request"})
        return
    settings = config.get("provision", {})
    state = h.server.state
    with state.lock:
        if esp_id not in state.serials:
            state.serials[esp_id] = settings.get("serial_base", 1000) + len(state.serials)
        serial = state.serials[esp_id]
    h.answer_json(200, {"status": settings.get("status", "provisioned"), "esp_id": esp_id,
                        "serial_n": serial, "zeb_state": settings.get("zeb_state", "bound")})


def ep_install_report(h, config, body, query, head):
    if h.session_user() is None:
        h.answer_json(401, {"message": "Not logged in"})
        return
    try:
        report = json.loads(body.decode("utf-8"))
        ok = isinstance(report, dict) and "esp_id" in report and "result" in report
    except ValueError:
        ok = False
    if not ok:
        h.answer_json(400, {"message": "Bad install report"})
        return
    h.answer_json(200, {"status": "recorded"})


ENDPOINTS = {
    ("POST", "/login"): ep_login,
    ("GET", "/login"): ep_login_page,
    ("GET", "/logout"): ep_logout,
    ("GET", "/login_check"): ep_login_check,
    ("GET", "/device_installer_access"): ep_installer_access,
    ("GET", "/is_beta"): ep_is_beta,
    ("GET", "/zeb_installer_app_manifest"): ep_manifest,
    ("GET", "/device_fw_versions_list"): ep_versions,
    ("GET", "/fw_verify"): ep_fw_verify,
    ("GET", "/device_install"): ep_device_install,
    ("GET", "/fw_zip"): ep_fw_zip,
    ("GET", "/zeb_installer_app"): ep_update,
    ("POST", "/zeb_modules"): ep_modules,
    ("POST", "/register"): text_endpoint(("email", "password", "username"), "User registered"),
    ("POST", "/reset"): text_endpoint(("username",), "Email sent successfully!"),
    ("POST", "/rst"): text_endpoint(("password_new", "token"), "Password reseted"),
    ("POST", "/device_provision_v1"): ep_provision,
    ("POST", "/device_install_report_v1"): ep_install_report,
}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context, state):
        self.context = context
        self.state = state
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.settimeout(30)
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--openssl", default="openssl")
    args = parser.parse_args()
    make_certs(args.dir, args.openssl)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    server = Server(context, State(args.dir))
    print("ZEBSERVER PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

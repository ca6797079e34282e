"""Pieces for driving the real desktop-player under Xvfb: a private X
display, a temporary XDG profile, screenshots as pixels, and a small HTTP
server on 127.0.0.1 that talks to a driver script inside the page."""

import http.server
import json
import os
import queue
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.parse

APP_ID = "com.orvane.desktop-player"
TITLE = "澜岫桌面播放器"


class Xvfb:
    """An X server of its own, on a free display number chosen by Xvfb."""

    def __init__(self, width=1280, height=720):
        self.width, self.height = width, height
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def env(self):
        return {"DISPLAY": self.display}

    def screenshot(self, path=None):
        """The root window as (width, height, rgb bytes); also saved to `path` as PNG."""
        grab = ["import", "-display", self.display, "-window", "root"]
        if path:
            subprocess.run(grab + [path], check=True, timeout=30)
            command = ["convert", path, "ppm:-"]
        else:
            command = grab + ["ppm:-"]
        return parse_ppm(subprocess.run(command, check=True, capture_output=True, timeout=30).stdout)

    def windows(self):
        """Visible top-level windows as a list of (title, width, height, x, y)."""
        env = dict(os.environ, DISPLAY=self.display)
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ""],
                             capture_output=True, text=True, env=env, timeout=10).stdout.split()
        found = []
        for window in ids:
            name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True,
                                  env=env, timeout=10).stdout.rstrip("\n")
            shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True,
                                   text=True, env=env, timeout=10).stdout
            geometry = dict(line.split("=", 1) for line in shell.split())
            found.append((name, int(geometry["WIDTH"]), int(geometry["HEIGHT"]), int(geometry["X"]),
                          int(geometry["Y"])))
        return found


def parse_ppm(data):
    # P6\n<w> <h>\n<max>\n<bytes>
    parts = data.split(maxsplit=4)
    assert parts[0] == b"P6", parts[0]
    return int(parts[1]), int(parts[2]), parts[4]


def pixel(shot, x, y):
    width, _, rgb = shot
    i = (y * width + x) * 3
    return tuple(rgb[i:i + 3])


class Profile:
    """A temporary home with its own XDG folders."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="player-system-")
        self.dirs = {name: os.path.join(self.root, name) for name in ("config", "cache", "data", "home")}
        for path in self.dirs.values():
            os.makedirs(path)

    def env(self):
        return {"XDG_CONFIG_HOME": self.dirs["config"], "XDG_CACHE_HOME": self.dirs["cache"],
                "XDG_DATA_HOME": self.dirs["data"], "HOME": self.dirs["home"]}

    def config_path(self):
        return os.path.join(self.dirs["config"], APP_ID, "config.json")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class DriverServer:
    """HTTP on 127.0.0.1: hands steps to the driver script in the page
    (GET /next?page=ID), collects their results (POST /result), serves extra
    pages from `pages`, files from `files` (with byte ranges) and records
    every request path. Steps go to the page that reported "loaded" last, so
    a request left over from a page that went away takes none of them."""

    def __init__(self, pages=None, files=None):
        self.queues = {}
        self.page = None
        self.lock = threading.Lock()
        self.results = queue.Queue()
        self.pages = pages or {}
        self.files = files or {}
        self.requests = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def send(self, status, body=b"", content_type="text/plain; charset=utf-8"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the page went away (restart, exit)

            def send_file(self, content_type, file_path):
                with open(file_path, "rb") as f:
                    data = f.read()
                start, end = 0, len(data) - 1
                wanted = self.headers.get("Range", "")
                status = 200
                if wanted.startswith("bytes="):
                    first, _, last = wanted[6:].split(",")[0].partition("-")
                    start = int(first) if first else max(0, len(data) - int(last))
                    end = int(last) if first and last else len(data) - 1
                    status = 206
                body = data[start:end + 1]
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Access-Control-Allow-Origin", "*")
                if status == 206:
                    self.send_header("Content-Range", f"bytes {start}-{end}/{len(data)}")
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                path = url.path
                server.requests.append(("GET", path))
                if path == "/next":
                    page = urllib.parse.parse_qs(url.query).get("page", [""])[0]
                    try:
                        step = server.queue_of(page).get(timeout=10)
                    except queue.Empty:
                        step = ""
                    self.send(200, step.encode())
                elif path in server.pages:
                    content_type, body = server.pages[path]
                    self.send(200, body.encode(), content_type)
                elif path in server.files:
                    self.send_file(*server.files[path])
                else:
                    self.send(404)

            def do_POST(self):
                path = urllib.parse.urlsplit(self.path).path
                server.requests.append(("POST", path))
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode("utf-8")
                message = json.loads(body) if body else None
                if path == "/result" and isinstance(message, dict) and message.get("step") == "loaded":
                    with server.lock:
                        server.page = (message.get("result") or {}).get("page")
                server.results.put((path, message))
                self.send(204)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def queue_of(self, page):
        with self.lock:
            return self.queues.setdefault(page, queue.Queue())

    def send_step(self, step):
        """Queues a step for the page that loaded last."""
        with self.lock:
            page = self.page
        self.queue_of(page).put(step)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def wait_result(self, wanted, timeout=60, path="/result"):
        """The next result posted to `path` whose step is `wanted` (others are kept)."""
        deadline = time.monotonic() + timeout
        kept = []
        try:
            while True:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no result for {wanted!r} within {timeout} s")
                try:
                    got_path, body = self.results.get(timeout=left)
                except queue.Empty:
                    continue
                if got_path == path and (wanted is None or (body or {}).get("step") == wanted):
                    return body
                kept.append((got_path, body))
        finally:
            for item in kept:
                self.results.put(item)

    def run(self, step, timeout=60):
        self.send_step(step)
        return self.wait_result(step.split(" ", 1)[0], timeout)["result"]


def player_env(*parts):
    env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "PLAYER_TEST_SCRIPT",
                                                            "PLAYER_TEST_WEBKIT_VERSION", "PLAYER_HW_ACCEL")}
    env.update({"NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11"})
    for part in parts:
        env.update(part)
    return env


def descendants(pid):
    """Every process below `pid` (by parent links in /proc)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat.rsplit(")", 1)[1].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def processes_using(profile_root):
    """Processes whose environment points into the profile (left-overs of a run)."""
    needle = profile_root.encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle in f.read():
                    found.append(int(entry))
        except OSError:
            continue
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGKILL)
        proc.wait(10)

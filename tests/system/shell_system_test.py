#!/usr/bin/env python3
"""The real desktop-player in its own Xvfb with a temporary profile, driven
from inside its page: page origin, commands, events, rejection texts, bad
calls, the content security policy, full screen, a foreign frame, refused
navigation and windows, restart_app and exit_app, and the screen's pixels.

usage: shell_system_test.py PATH/TO/desktop-player [--keep]"""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
OVERLAY = (18, 154, 92)
# Large enough for the file dialog, which a bare X server does not place or shrink.
WIDTH, HEIGHT = 1920, 1080
# A rejection text with the characters most likely to be mangled on the way.
TRICKY = '打开配置失败：测试 "引号" \\ 反斜杠 \n换行 \u2028 😀 end'


def close_to(a, b, tolerance=2):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def main():
    binary = os.path.abspath(sys.argv[1])
    keep = "--keep" in sys.argv
    xvfb = harness.Xvfb(WIDTH, HEIGHT)
    profile = harness.Profile()
    pages = {
        "/frame.html": ("text/html; charset=utf-8", read(os.path.join(HERE, "frame.html"))),
        "/nav": ("text/html; charset=utf-8",
                 "<script>fetch('/result',{method:'POST',body:JSON.stringify({step:'navigated-away'})})</script>"),
        "/top-nav": ("text/html; charset=utf-8",
                     "<script>fetch('/result',{method:'POST',body:JSON.stringify({step:'navigated-away'})})</script>"),
        "/popup": ("text/html; charset=utf-8", "popup"),
    }
    server = harness.DriverServer(pages)
    driver = os.path.join(profile.root, "driver.js")
    with open(driver, "w", encoding="utf-8") as f:
        f.write(f"const SERVER = {json.dumps(server.base)};\n" + read(os.path.join(HERE, "shell_driver.js")))
    log_path = os.path.join(profile.root, "player.log")
    log = open(log_path, "wb")
    env = harness.player_env(xvfb.env(), profile.env(), {"PLAYER_TEST_SCRIPT": driver})
    player = subprocess.Popen([binary], env=env, stdout=log, stderr=subprocess.STDOUT)
    ok = False
    try:
        run_scenario(player, xvfb, profile, server)
        ok = True
    finally:
        harness.stop(player)
        log.close()
        server.close()
        xvfb.close()
        if not ok:
            sys.stderr.write("---- player output ----\n" + read(log_path)[-6000:] + "\n")
        if keep or not ok:
            print(f"profile kept in {profile.root}")
        else:
            profile.close()
    print("shell system test passed")


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def settle(probe, accept, timeout=15):
    """Calls `probe` until `accept` takes its value (the screen catches up
    with the page at its own pace on a busy machine); returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if accept(value) or time.monotonic() > deadline:
            return value
        time.sleep(0.3)


def main_window(xvfb):
    found = [w for w in xvfb.windows() if w[0] == harness.TITLE]
    return found[0][1:] if len(found) == 1 else found


def run_scenario(player, xvfb, profile, server):
    # The page loads from app:// with the bridge present and no handler in its world.
    loaded = server.wait_result("loaded", timeout=90)["result"]
    expect({k: loaded[k] for k in ("href", "shell", "webkit")} ==
           {"href": "app://player/index.html", "shell": "object", "webkit": "undefined"}, loaded)

    # The window: its title, undecorated and covering the screen (no window manager here).
    window = settle(lambda: main_window(xvfb), lambda w: w == (WIDTH, HEIGHT, 0, 0))
    expect(window == (WIDTH, HEIGHT, 0, 0), f"main window: {xvfb.windows()}")
    expect(server.run("fullscreen") is True, "is_fullscreen at start")

    # Rendering: a cover painted by the page fills the screen, pixel for pixel.
    size = server.run("paint")
    expect(size == {"width": WIDTH, "height": HEIGHT}, size)
    points = [(x, y) for x in (2, WIDTH // 2, WIDTH - 3) for y in (2, HEIGHT // 2, HEIGHT - 3)]

    def off_cover(shot):
        return [(p, harness.pixel(shot, *p)) for p in points if not close_to(harness.pixel(shot, *p), OVERLAY)]

    shot = settle(lambda: xvfb.screenshot(os.path.join(profile.root, "painted.png")), lambda s: not off_cover(s))
    expect(not off_cover(shot), f"cover not on screen at {off_cover(shot)}")
    server.run("unpaint")

    def colours(shot):
        return {harness.pixel(shot, x, y) for x in range(0, WIDTH, 16) for y in range(0, HEIGHT, 16)}

    shot = settle(lambda: xvfb.screenshot(os.path.join(profile.root, "page.png")),
                  lambda s: not any(close_to(c, OVERLAY) for c in colours(s)))
    expect(not any(close_to(c, OVERLAY) for c in colours(shot)), "cover still on screen after removal")

    # The web view's own context menu stays closed on a right click.
    before = xvfb.windows()
    display = dict(os.environ, DISPLAY=xvfb.display)
    subprocess.run(["xdotool", "mousemove", "600", "400", "click", "3"], check=True, env=display, timeout=10)
    time.sleep(1)
    after = xvfb.windows()
    subprocess.run(["xdotool", "key", "Escape"], check=True, env=display, timeout=10)
    expect(after == before, f"a window opened on right click: {set(after) - set(before)}")

    # load_config answers with the profile's configuration file.
    config = server.run("config")
    with open(profile.config_path(), encoding="utf-8") as f:
        on_disk = json.load(f)
    expect(list(config.items()) == list(on_disk.items()), f"load_config {config} != config.json {on_disk}")

    # Events emitted on a runtime thread reach the listeners, payloads intact; unsubscribing works.
    seen = server.run("event")
    expect(seen == [["sync-status", {"role": "主机", "connected": 2, "note": '同步"状态"\\'}],
                    ["sync-play", {"programIndex": 3, "startAt": 1700000000123}]], f"events: {seen}")

    # Rejection texts arrive unchanged, the page's own and a real command's.
    rejected = server.run("reject " + json.dumps(TRICKY))
    expect(rejected["own"] == {"ok": False, "message": TRICKY, "type": "Error"}, rejected["own"])
    if rejected["real"] is not None:
        expect(rejected["real"]["ok"] is False and rejected["real"]["message"] == "orientation 必须为 1、2、3 或 4",
               rejected["real"])

    # Bad calls are rejected with the bridge's texts; none of them runs anything.
    bad = server.run("bad")
    expect(all(not r["ok"] for r in bad), f"bad calls: {bad}")
    wanted = ["`name` must be a non-empty string", "`name` must be a non-empty string",
              "command no_such_command not found", "`fullscreen`", "set_fullscreen", "exit_app", "BigInt",
              "`filters[0].extensions`"]
    for result, fragment in zip(bad, wanted):
        expect(fragment in result["message"], f"{fragment!r} not in {result}")
    expect(player.poll() is None, "a bad call ended the player")

    # The content security policy reaches the page: no inline script, no eval.
    expect(server.run("csp") == {"inline": False, "eval": False}, "content security policy not applied")

    # Window mode and back (the window manager's part is played by the shell).
    expect(server.run("windowed") is False, "is_fullscreen after leaving full screen")
    window = settle(lambda: main_window(xvfb), lambda w: w[0:2] == (800, 600))
    expect(window[0:2] == (800, 600), f"windowed size: {window}")
    expect(server.run("fullscreenAgain") is True, "is_fullscreen after returning")
    window = settle(lambda: main_window(xvfb), lambda w: w[0:2] == (WIDTH, HEIGHT))
    expect(window[0:2] == (WIDTH, HEIGHT), f"full-screen size: {window}")

    # The file dialog answers when it closes, and blocks nothing meanwhile.
    check_file_dialog(xvfb, profile, server)

    # A foreign http frame inside the page reaches no command.
    expect(server.run("iframe") == {"loaded": True}, "frame did not load")
    report = server.wait_result(None, timeout=30, path="/frame-report")
    expect(report["webkit"] == "undefined", f"frame sees a message handler: {report}")
    for attempt in ("ownHandler", "topShell", "parentShell", "topDocument"):
        expect(report[attempt].startswith("failed: "), f"frame {attempt}: {report[attempt]}")
    expect("IFRAME-REACHED" not in json.dumps(report, ensure_ascii=False), report)
    expect(player.poll() is None, "the frame ended the player")

    # Top-level navigation away from app:// and new windows are refused.
    nav = server.run("navigate", timeout=60)
    expect(nav == {"href": "app://player/index.html"}, f"after navigation: {nav}")
    expect(server.run("newWindow") == {"opened": False}, "a new window was opened")
    expect(("GET", "/popup") not in server.requests, "the new window loaded")
    try:
        server.wait_result("navigated-away", timeout=1)
        raise AssertionError("a foreign page ran in the main frame")
    except TimeoutError:
        pass
    expect(len([w for w in xvfb.windows() if w[0] == harness.TITLE]) == 1, f"windows: {xvfb.windows()}")

    # A crashed web process does not leave the screen blank: the page loads again.
    web = [pid for pid in harness.descendants(player.pid) if harness.command_name(pid).startswith("WebKitWebProces")]
    expect(len(web) == 1, f"web processes: {web}")
    os.kill(web[0], signal.SIGKILL)
    reloaded = server.wait_result("loaded", timeout=90)["result"]
    expect(reloaded["href"] == "app://player/index.html", reloaded)

    # restart_app: the loop ends and the executable starts again with a new page.
    web_before = set(harness.descendants(player.pid))
    server.send_step("restart")
    again = server.wait_result("loaded", timeout=90)["result"]
    expect(again["href"] == "app://player/index.html", again)
    expect(player.poll() is None, "the player ended instead of restarting")
    web_after = set(harness.descendants(player.pid))
    expect(web_after and not (web_before & web_after), f"children before {web_before}, after {web_after}")
    expect(server.run("config") == config, "configuration changed across the restart")

    # exit_app: exit code 0, nothing left running.
    server.send_step("exit")
    code = player.wait(60)
    expect(code == 0, f"exit code {code}")
    deadline = time.monotonic() + 20
    while harness.processes_using(profile.root) and time.monotonic() < deadline:
        time.sleep(0.2)
    left = harness.processes_using(profile.root)
    expect(not left, f"left running: {[(p, harness.command_name(p)) for p in left]}")


def check_file_dialog(xvfb, profile, server):
    folder = os.path.join(profile.root, "media")  # typed below: xdotool cannot type CJK reliably
    os.makedirs(folder)
    for name in ("a.mp4", "b.MOV", "notes.txt"):
        open(os.path.join(folder, name), "wb").close()
    env = dict(os.environ, DISPLAY=xvfb.display)

    def dialog_window():
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^选择视频$"],
                                   capture_output=True, text=True, env=env, timeout=10).stdout.split()
            if found:
                return found[0]
            time.sleep(0.2)
        raise AssertionError(f"no file dialog; windows: {xvfb.windows()}")

    expect(server.run("dialogOpen") == {"ok": True, "value": True}, "a call while the dialog is open")
    window = dialog_window()
    chosen = os.path.join(folder, "b.MOV")
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--delay", "100", "ctrl+l"],
                   check=True, env=env, timeout=20)
    subprocess.run(["xdotool", "type", "--delay", "20", chosen], check=True, env=env, timeout=30)
    xvfb.screenshot(os.path.join(profile.root, "dialog.png"))  # kept when the test fails
    # The chooser checks the typed path on its own time; Return does nothing
    # until it has, so press it until the dialog answers.
    server.send_step("dialogResult")
    picked = None
    for _ in range(10):
        subprocess.run(["xdotool", "key", "Return"], check=True, env=env, timeout=20)
        try:
            picked = server.wait_result("dialogResult", timeout=3)["result"]
            break
        except TimeoutError:
            continue
    expect(picked == {"ok": True, "value": [chosen]}, f"file dialog answer: {picked}")

    expect(server.run("dialogOpen")["ok"], "a call while the dialog is open")
    window = dialog_window()
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--delay", "200", "Escape"],
                   check=True, env=env, timeout=20)
    cancelled = server.run("dialogResult")
    expect(cancelled == {"ok": True, "value": None}, f"cancelled file dialog: {cancelled}")


if __name__ == "__main__":
    main()

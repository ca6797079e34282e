#!/usr/bin/env python3
"""A runtime too old for the player: the error box appears with the
caption, nothing else starts, and dismissing it ends the process with 0.

usage: runtime_box_test.py PATH/TO/desktop-player"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def main():
    binary = os.path.abspath(sys.argv[1])
    xvfb = harness.Xvfb(1280, 720)
    profile = harness.Profile()
    env = harness.player_env(xvfb.env(), profile.env(), {"PLAYER_TEST_WEBKIT_VERSION": "2.39.9"})
    player = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    try:
        deadline = time.monotonic() + 60
        boxes = []
        while not boxes and time.monotonic() < deadline:
            time.sleep(0.2)
            boxes = [w for w in xvfb.windows() if w[0] == harness.TITLE]
        assert boxes, f"no box with the caption; windows: {xvfb.windows()}"
        _, width, height, x, y = boxes[0]
        assert width < 1280 and height < 720, f"the box is not a small dialog: {boxes[0]}"

        time.sleep(0.5)  # let it draw
        shot = xvfb.screenshot(os.path.join(profile.root, "box.png"))
        colours = {harness.pixel(shot, px, py) for px in range(x, x + width, 3) for py in range(y, y + height, 3)}
        assert len(colours) > 8, f"the box shows no content ({len(colours)} colours)"

        # Nothing else started: no web view helpers, no configuration written.
        assert not harness.descendants(player.pid), harness.descendants(player.pid)
        assert not os.path.exists(profile.config_path()), "configuration written before the check passed"

        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", harness.TITLE],
                                capture_output=True, text=True, env=dict(os.environ, DISPLAY=xvfb.display),
                                timeout=10).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "Return"], check=True,
                       env=dict(os.environ, DISPLAY=xvfb.display), timeout=10)
        code = player.wait(30)
        output = player.stdout.read().decode("utf-8", "replace")
        assert code == 0, f"exit code {code}\n{output}"
    finally:
        harness.stop(player)
        xvfb.close()
        profile.close()
    print("runtime box test passed")


if __name__ == "__main__":
    main()

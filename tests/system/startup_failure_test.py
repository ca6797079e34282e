#!/usr/bin/env python3
"""A start-up step that fails ends the process with its text on the error
stream and a non-zero exit code, before any page is shown; the broken
configuration file is left as it was.

usage: startup_failure_test.py PATH/TO/desktop-player"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BROKEN = b'{\n  "apiHost": "https://example.test/mapi",\n'


def main():
    binary = os.path.abspath(sys.argv[1])
    xvfb = harness.Xvfb(1280, 720)
    profile = harness.Profile()
    try:
        os.makedirs(os.path.dirname(profile.config_path()))
        with open(profile.config_path(), "wb") as f:
            f.write(BROKEN)
        env = harness.player_env(xvfb.env(), profile.env())
        run = subprocess.run([binary], env=env, capture_output=True, timeout=120)
        errors = run.stderr.decode("utf-8", "replace")
        assert run.returncode != 0, f"exit code {run.returncode}"
        assert "运行播放器失败：打开配置失败：" in errors, errors
        assert "CRITICAL" not in errors and "WARNING" not in errors, errors
        with open(profile.config_path(), "rb") as f:
            assert f.read() == BROKEN, "the configuration file was changed"
        assert not [w for w in xvfb.windows() if w[0] == harness.TITLE], "a window stayed on screen"

        # Without any display the player says so and ends.
        env.pop("DISPLAY")
        run = subprocess.run([binary], env=env, capture_output=True, timeout=60)
        assert run.returncode != 0 and "运行播放器失败：" in run.stderr.decode("utf-8", "replace"), run
    finally:
        xvfb.close()
        profile.close()
    print("start-up failure test passed")


if __name__ == "__main__":
    main()

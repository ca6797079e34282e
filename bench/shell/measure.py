#!/usr/bin/env python3
"""Measures the window shell of desktop-player under Xvfb:

  accel    CPU of the player's process tree while a 1080p H.264 video plays,
           for each hardware-acceleration policy (PLAYER_HW_ACCEL); again
           with a scrolling text bar over it (accel-marquee)
  startup  time from process start to the page's load event (median of 5
           warm runs after one warm-up)
  memory   resident memory of the process tree while the page idles

usage: bench/shell/measure.py PATH/TO/desktop-player [accel] [accel-marquee] [startup] [memory]
       (all when none is named)"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "system"))
import harness  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")


class Player:
    """One run of the player with the measurement driver in its page."""

    def __init__(self, binary, xvfb, profile, server, extra_env=None):
        driver = os.path.join(profile.root, "driver.js")
        with open(driver, "w", encoding="utf-8") as f:
            f.write(f"const SERVER = {json.dumps(server.base)};\n")
            with open(os.path.join(HERE, "driver.js"), encoding="utf-8") as source:
                f.write(source.read())
        env = harness.player_env(xvfb.env(), profile.env(), {"PLAYER_TEST_SCRIPT": driver}, extra_env or {})
        self.started_at = time.time()
        self.proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.server = server

    def tree(self):
        return [self.proc.pid] + harness.descendants(self.proc.pid)

    def cpu_ticks(self):
        total = 0
        for pid in self.tree():
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                total += int(fields[11]) + int(fields[12])  # utime, stime
            except OSError:
                pass
        return total

    def memory(self):
        rss = pss = 0
        for pid in self.tree():
            try:
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    for line in f:
                        if line.startswith("Rss:"):
                            rss += int(line.split()[1])
                        elif line.startswith("Pss:"):
                            pss += int(line.split()[1])
            except OSError:
                pass
        return rss / 1024, pss / 1024

    def exit(self):
        self.server.send_step("exit")
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            harness.stop(self.proc)


def make_video(folder):
    path = os.path.join(folder, "1080p.mp4")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y",
                    "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                    "-t", "45", "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high",
                    "-pix_fmt", "yuv420p", "-b:v", "6M", "-c:a", "aac", "-b:a", "128k",
                    "-movflags", "+faststart", path], check=True)
    return path


def measure_accel(binary, seconds=15, marquee=False):
    print(f"== CPU of the process tree while a 1080p H.264 video plays ({seconds} s per policy)"
          + (" under a scrolling text bar" if marquee else ""))
    work = tempfile.mkdtemp(prefix="player-bench-")
    video = make_video(work)
    rows = []
    for policy in ("never", "ondemand", "always"):
        xvfb, profile = harness.Xvfb(1920, 1080), harness.Profile()
        server = harness.DriverServer(files={"/1080p.mp4": ("video/mp4", video)})
        player = Player(binary, xvfb, profile, server, {"PLAYER_HW_ACCEL": policy})
        try:
            server.wait_result("loaded", timeout=120)
            time.sleep(5)
            c0, t0 = player.cpu_ticks(), time.monotonic()
            time.sleep(10)
            idle = (player.cpu_ticks() - c0) / CLOCK_TICKS / (time.monotonic() - t0) * 100
            started = server.run(f"play {server.base}/1080p.mp4", timeout=120)
            if not started.get("playing"):
                rows.append((policy, idle, None, None, None, None, started))
                continue
            if marquee:
                server.run("marquee")
            time.sleep(3)
            q0, c0, t0 = server.run("quality"), player.cpu_ticks(), time.monotonic()
            time.sleep(seconds)
            q1, c1, t1 = server.run("quality"), player.cpu_ticks(), time.monotonic()
            cpu = (c1 - c0) / CLOCK_TICKS / (t1 - t0) * 100
            fps = (q1["total"] - q0["total"]) / (t1 - t0)
            dropped = q1["dropped"] - q0["dropped"]
            advance = (q1["currentTime"] - q0["currentTime"]) / (t1 - t0)
            rows.append((policy, idle, cpu, fps, dropped, advance, None))
        finally:
            player.exit()
            server.close()
            xvfb.close()
            profile.close()
    print("CPU in % of one core: the page idle for 10 s, then the video playing")
    print("(frames/s: frames shown per second of the 30 fps video; CPU ms per frame: CPU time per frame shown)")
    print(f"{'policy':<10}{'idle CPU':>10}{'video CPU':>11}{'frames/s':>10}{'dropped':>9}{'video s per s':>15}"
          f"{'CPU ms per frame':>18}")
    for policy, idle, cpu, fps, dropped, advance, problem in rows:
        if problem:
            print(f"{policy:<10}{idle:>10.0f}  did not play: {problem}")
        else:
            per = cpu * 10 / fps if fps > 0 else float("inf")
            print(f"{policy:<10}{idle:>10.0f}{cpu:>11.0f}{fps:>10.1f}{dropped:>9}{advance:>15.2f}{per:>18.1f}")
    return rows


def measure_startup(binary, runs=5):
    print(f"== start to the page's load event (1 warm-up, then median of {runs})")
    xvfb, profile = harness.Xvfb(1280, 720), harness.Profile()
    times = []
    try:
        for attempt in range(runs + 1):
            server = harness.DriverServer()
            player = Player(binary, xvfb, profile, server)
            try:
                loaded = server.wait_result("loaded", timeout=120)["result"]
                elapsed = loaded["loadEventAt"] / 1000 - player.started_at
                to_navigation = loaded["navigationStartAt"] / 1000 - player.started_at
                if attempt:
                    times.append(elapsed)
                print(f"  {'warm-up' if not attempt else f'run {attempt}'}: {elapsed * 1000:.0f} ms "
                      f"(page navigation starts at {to_navigation * 1000:.0f} ms)")
            finally:
                player.exit()
                server.close()
    finally:
        xvfb.close()
        profile.close()
    print(f"median: {statistics.median(times) * 1000:.0f} ms (min {min(times) * 1000:.0f}, max {max(times) * 1000:.0f})")
    return times


def measure_memory(binary, idle=15):
    print(f"== memory of the process tree after {idle} s idle on the page, per acceleration policy")
    for policy in ("default", "never", "ondemand", "always"):
        xvfb, profile = harness.Xvfb(1920, 1080), harness.Profile()
        server = harness.DriverServer()
        player = Player(binary, xvfb, profile, server, {} if policy == "default" else {"PLAYER_HW_ACCEL": policy})
        try:
            server.wait_result("loaded", timeout=120)
            time.sleep(idle)
            rss, pss = player.memory()
            names = ", ".join(sorted(harness.command_name(pid) for pid in player.tree()))
            print(f"{policy:<10} RSS sum {rss:4.0f} MiB   PSS sum (shared pages split) {pss:4.0f} MiB   ({names})")
        finally:
            player.exit()
            server.close()
            xvfb.close()
            profile.close()


def main():
    binary = os.path.abspath(sys.argv[1])
    wanted = set(sys.argv[2:]) or {"accel", "accel-marquee", "startup", "memory"}
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f}")
    if "startup" in wanted:
        measure_startup(binary)
    if "memory" in wanted:
        measure_memory(binary)
    if "accel" in wanted:
        measure_accel(binary)
    if "accel-marquee" in wanted:
        measure_accel(binary, marquee=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# Plays the demo on this machine: starts the local content service with its
# demo screen, writes a player profile that points at it, starts the player
# (under a private Xvfb when there is no display, with a screenshot every few
# seconds), binds the device once its QR code has been on screen for a few
# seconds, and plays until Ctrl+C. Everything lives in run/ (not committed);
# the service keeps its devices there, so the next run plays at once.
#
# Settings (environment): PLAYER_BIN (default build/$PRESET/desktop-player),
# PRESET (dev), PLAYER_RUN_DIR (run/), PLAYER_RUN_PORT (public port, 0 = any),
# PLAYER_RUN_SCREEN (Xvfb screen, 1280x720x24), PLAYER_RUN_SHOT_EVERY (5 s),
# PLAYER_RUN_BIND_AFTER (seconds the QR code stays on screen, 5).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
run_dir="${PLAYER_RUN_DIR:-$root/run}"
binary="${PLAYER_BIN:-$root/build/${PRESET:-dev}/desktop-player}"
port="${PLAYER_RUN_PORT:-0}"
screen="${PLAYER_RUN_SCREEN:-1280x720x24}"
shot_every="${PLAYER_RUN_SHOT_EVERY:-5}"
bind_after="${PLAYER_RUN_BIND_AFTER:-5}"
app_id="com.orvane.desktop-player"

[ -x "$binary" ] || { echo "run: $binary is missing; build it first (make build)" >&2; exit 1; }
for tool in node dbus-run-session curl; do
  command -v "$tool" >/dev/null || { echo "run: $tool is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done

mkdir -p "$run_dir/service" "$run_dir/profile/config" "$run_dir/profile/cache" "$run_dir/profile/data" "$run_dir/profile/home"
mkdir -p -m 0700 "$run_dir/profile/runtime"

# Background jobs get process groups of their own, so each can be ended whole.
set -m
groups=()
cleanup() {
  trap - EXIT INT TERM
  local pid
  for ((i = ${#groups[@]} - 1; i >= 0; i--)); do
    pid="${groups[$i]}"
    kill -TERM -- "-$pid" 2>/dev/null || true
  done
  for pid in "${groups[@]}"; do
    for _ in $(seq 50); do kill -0 -- "-$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL -- "-$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'echo; echo "run: stopping"; exit 0' INT TERM

json_field() { node -e 'const v = JSON.parse(require("fs").readFileSync(0, "utf8")); process.stdout.write(String(v[process.argv[1]] ?? ""))' "$1"; }

# 1. The local content service with the demo screen (the demo media are made once).
ready_file="$run_dir/service/ready.json"
: >"$ready_file"
echo "run: starting the local content service (the first start makes the demo media with ffmpeg)"
node "$root/tools/local-cms/server.js" --port "$port" --data "$run_dir/service" --demo \
  >"$ready_file" 2>"$run_dir/service/service.log" &
service_pid=$!
groups+=("$service_pid")
for _ in $(seq 600); do
  [ -s "$ready_file" ] && break
  kill -0 "$service_pid" 2>/dev/null || { echo "run: the service did not start; see $run_dir/service/service.log" >&2; exit 1; }
  sleep 0.5
done
[ -s "$ready_file" ] || { echo "run: the service gave no ready line" >&2; exit 1; }
ready="$(head -n 1 "$ready_file")"
admin_api="$(json_field adminApi <<<"$ready")"
admin_page="$(json_field adminPage <<<"$ready")"

# 2. The profile: config.json points at the service; the device id and token of
#    an earlier run stay, so the service still knows the device.
config="$run_dir/profile/config/$app_id/config.json"
mkdir -p "$(dirname "$config")"
node - "$config" "$ready" <<'EOF'
const fs = require('fs');
const [file, readyText] = process.argv.slice(2);
const ready = JSON.parse(readyText);
let old = {};
try { old = JSON.parse(fs.readFileSync(file, 'utf8')); } catch {}
const config = {
  apiHost: ready.apiHost, socketIoHost: ready.socketIoHost, cdnHost: ready.cdnHost,
  channelName: old.channelName ?? 'ORVANE', clientVersion: old.clientVersion ?? '0.1.0',
  authToken: old.authToken ?? '', deviceId: old.deviceId ?? '', orientation: old.orientation ?? 1,
  maxCacheBytes: old.maxCacheBytes ?? 2147483648, maxCacheFiles: old.maxCacheFiles ?? 500,
};
fs.writeFileSync(file, JSON.stringify(config, null, 2));
EOF

# 3. A display: the caller's, or a private Xvfb with screenshots.
shots=""
if [ -z "${DISPLAY:-}" ]; then
  command -v Xvfb >/dev/null || { echo "run: no DISPLAY and no Xvfb" >&2; exit 1; }
  display_file="$run_dir/xvfb.display"
  : >"$display_file"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$display_file" 2>"$run_dir/xvfb.log" &
  groups+=("$!")
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  [ -s "$display_file" ] || { echo "run: Xvfb did not start; see $run_dir/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
  shots="$run_dir/screenshots"
  mkdir -p "$shots"
  echo "run: no display: the player runs on Xvfb $DISPLAY; a screenshot every ${shot_every} s goes to $shots/"
fi

# 4. The player, inside a private session bus.
env HOME="$run_dir/profile/home" XDG_CONFIG_HOME="$run_dir/profile/config" \
  XDG_CACHE_HOME="$run_dir/profile/cache" XDG_DATA_HOME="$run_dir/profile/data" \
  XDG_RUNTIME_DIR="$run_dir/profile/runtime" NO_AT_BRIDGE=1 \
  dbus-run-session -- "$binary" >"$run_dir/player.log" 2>&1 &
player_pid=$!
groups+=("$player_pid")

if [ -n "$shots" ]; then
  (
    n=0
    while sleep "$shot_every"; do
      n=$((n + 1))
      import -window root "$shots/shot-$(printf '%05d' "$n").png" 2>/dev/null || true
      ln -sf "shot-$(printf '%05d' "$n").png" "$shots/latest.png"
    done
  ) &
  groups+=("$!")
fi

echo "run: admin page: $admin_page"

# 5. Binding: once the player has registered unbound, leave its QR code on
#    screen for a few seconds, then bind it to the demo screen (admin API; the
#    QR code itself names the vendor's binding page).
device_id=""
for _ in $(seq 240); do
  kill -0 "$player_pid" 2>/dev/null || { echo "run: the player ended; see $run_dir/player.log" >&2; exit 1; }
  device_id="$(json_field deviceId <"$config" 2>/dev/null || true)"
  [ -n "$device_id" ] && break
  sleep 0.5
done
[ -n "$device_id" ] || { echo "run: the player wrote no device id" >&2; exit 1; }
bound=""
for _ in $(seq 240); do
  device="$(curl -fsS "$admin_api/devices/$device_id" 2>/dev/null || true)"
  if [ -n "$device" ]; then
    bound="$(json_field bound <<<"$device")"
    break
  fi
  kill -0 "$player_pid" 2>/dev/null || { echo "run: the player ended; see $run_dir/player.log" >&2; exit 1; }
  sleep 0.5
done
if [ "$bound" = "false" ]; then
  code="$(json_field deviceCode <<<"$device")"
  echo "run: device $code registered; binding it to the demo screen in ${bind_after} s"
  sleep "$bind_after"
  curl -fsS -X POST -H 'content-type: application/json' -d '{"screenId":"demo"}' \
    "$admin_api/devices/$device_id/bind" >/dev/null
  echo "run: bound; the demo plays"
elif [ "$bound" = "true" ]; then
  echo "run: the device is already bound; the demo plays"
else
  echo "run: the service does not know the device yet; bind it on the admin page" >&2
fi

echo "run: playing until Ctrl+C (admin page: $admin_page)"
set +e
wait "$player_pid"
code=$?
echo "run: the player ended with code $code"
exit "$code"

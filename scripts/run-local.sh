# Steps of `make run` that put the player in front of the local content
# service (tools/local-cms) instead of the vendor's. Sourced by scripts/run,
# which provides $root, $run_dir and the $pids array that its clean-up ends.
#
#   start_local_service  the service with its demo screen; data in run/service
#   use_local_profile    config.json in run/profile pointing at the service;
#                        exports the XDG folders the player reads
#   bind_when_shown      in the background: once the player has registered
#                        unbound, leaves its QR code on screen for a few
#                        seconds, then binds it to the demo screen
#
# The service keeps its devices in run/, so the next run plays at once. The QR
# code names the vendor's binding page (a build setting), so binding goes
# through the service's admin API.
#
# Settings: PLAYER_RUN_PORT (the service's public port, 0 = any free one),
# PLAYER_RUN_BIND_AFTER (seconds the QR code stays up before binding, 5).

local_app_id="com.orvane.desktop-player"

# Prints one field of the JSON object on stdin.
json_field() {
  node -e 'const v = JSON.parse(require("fs").readFileSync(0, "utf8")); process.stdout.write(String(v[process.argv[1]] ?? ""))' "$1"
}

start_local_service() {
  local ready_file="$run_dir/service/ready.json" service_pid ready
  mkdir -p "$run_dir/service"
  : >"$ready_file"
  echo "run: starting the local content service (the first start makes the demo media with ffmpeg)"
  node "$root/tools/local-cms/server.js" --port "${PLAYER_RUN_PORT:-0}" --data "$run_dir/service" --demo \
    >"$ready_file" 2>"$run_dir/service/service.log" &
  service_pid=$!
  pids+=("$service_pid")
  for _ in $(seq 600); do
    [ -s "$ready_file" ] && break
    kill -0 "$service_pid" 2>/dev/null || { echo "run: the service did not start; see ${run_dir#$root/}/service/service.log" >&2; return 1; }
    sleep 0.5
  done
  ready="$(head -n 1 "$ready_file")"
  [ -n "$ready" ] || { echo "run: the service gave no ready line" >&2; return 1; }
  local_service_ready="$ready"
  local_admin_api="$(json_field adminApi <<<"$ready")"
  local_admin_page="$(json_field adminPage <<<"$ready")"
  echo "run: local service ready; admin page: $local_admin_page"
}

use_local_profile() {
  local profile="$run_dir/profile"
  mkdir -p "$profile/config/$local_app_id" "$profile/cache" "$profile/data"
  local_config="$profile/config/$local_app_id/config.json"
  # The device id and token of an earlier run stay, so the service still knows the device.
  node - "$local_config" "$local_service_ready" <<'EOF'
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
  export XDG_CONFIG_HOME="$profile/config" XDG_CACHE_HOME="$profile/cache" XDG_DATA_HOME="$profile/data"
  echo "run: player profile in ${profile#$root/}/ (config.json points at the local service)"
}

bind_when_shown() {
  local since
  since="$(curl -fsS "$local_admin_api/events?limit=1" | json_field last)"
  (
    set +e
    local device_id="" bound="" code
    # The player writes its device id into config.json when it starts.
    for _ in $(seq 600); do
      device_id="$(json_field deviceId <"$local_config" 2>/dev/null)"
      [ -n "$device_id" ] && break
      sleep 0.5
    done
    [ -n "$device_id" ] || exit 0
    # Its registration says whether the service already has it bound.
    for _ in $(seq 30); do
      bound="$(curl -fsS "$local_admin_api/events?type=device.register&deviceId=$device_id&since=$since&wait=20000" |
        node -e 'const v = JSON.parse(require("fs").readFileSync(0, "utf8")); const e = v.events[0]; process.stdout.write(e ? String(e.bound) : "")')"
      [ -n "$bound" ] && break
    done
    if [ "$bound" = "true" ]; then echo "run: the device is already bound; the demo plays"; exit 0; fi
    [ "$bound" = "false" ] || exit 0
    code="$(curl -fsS "$local_admin_api/devices/$device_id" | json_field deviceCode)"
    echo "run: device $code shows its QR code; binding it to the demo screen in ${PLAYER_RUN_BIND_AFTER:-5} s"
    sleep "${PLAYER_RUN_BIND_AFTER:-5}"
    if curl -fsS -X POST -H 'content-type: application/json' -d '{"screenId":"demo"}' \
      "$local_admin_api/devices/$device_id/bind" >/dev/null; then
      echo "run: bound; the demo plays (admin page: $local_admin_page)"
    else
      echo "run: binding failed; bind the device on the admin page: $local_admin_page" >&2
    fi
  ) &
  pids+=("$!")
}

#!/usr/bin/env bash
# Prepares the demo home (four test-pattern cameras, triggered recording,
# detection on, direct mode, permanent link, no registration) and starts the
# station on it. CAMERAS=16 fills the whole grid: sixteen test patterns at
# 640 x 480 and 25 fps in a home of their own (build/demo-16).
set -euo pipefail
build=${1:-build}
cameras=${CAMERAS:-4}
case "$cameras" in
  4) home="$build/demo"; format=0; fps=10 ;;
  16) home="$build/demo-16"; format=1; fps=25 ;;
  *) echo "CAMERAS is 4 or 16" >&2; exit 2 ;;
esac
reg="$build/tools/vistrel-reg"
station="$build/vistrel"
mkdir -p "$home"

if [ ! -f "$home/Vistrel.reg" ]; then
  # Positions of the test-pattern devices in this machine's device list.
  mapfile -t positions < <("$station" --list-devices 2>/dev/null | awk -F'\t' '/Vistrel test pattern/ {print $1}')
  "$reg" --home "$home" set "" "Connect Mode" dword 1
  "$reg" --home "$home" set "" "Mode Comm" dword 0
  "$reg" --home "$home" set "" "BezRejUser" bool 1
  "$reg" --home "$home" set "" "LastPodz" dword "$cameras"
  if [ "$cameras" = 16 ]; then
    # The camera-like scene: sixteen of them cost what sixteen cameras do.
    "$reg" --home "$home" set "" "Test Pattern Scene" dword 1
  fi
  for n in $(seq 1 "$cameras"); do
    key="Kamera $n"
    "$reg" --home "$home" set "$key" Active bool 1
    "$reg" --home "$home" set "$key" Device dword "${positions[$((n - 1))]}"
    "$reg" --home "$home" set "$key" Format dword "$format"
    "$reg" --home "$home" set "$key" "System Fps" dword "$fps"
    "$reg" --home "$home" set "$key" Fps dword "$fps"
    "$reg" --home "$home" set "$key" Zapis dword 2
    "$reg" --home "$home" set "$key" "DR-czułość" dword 5
    "$reg" --home "$home" set "$key" CodecMPEG4 dword 1
  done
fi

if ! "$reg" --home "$home" get "" ID >/dev/null 2>&1; then
  password=$(head -c 64 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 10)
  printf '%s\n' "$password" | "$reg" --home "$home" set-credentials admin
  echo "Demo station credentials: user admin, password $password (shown once;"
  echo "  set new ones with: $reg --home $home set-credentials admin, the password on standard input)"
fi

mode=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  mode=(--headless)
else
  # The windows are a program of their own; vistrel runs without them.
  station="$build/vistrel-desktop"
fi
# The station itself prints the browser interface's address once its web
# server listens, or what holds the port when it cannot.
echo "Log in to the browser interface as admin; the station's own camera pages are login_ok.html on the same port"
echo "Films in $home/Films/; Ctrl+C stops the station"
exec "$station" ang "${mode[@]}" --home "$home" --address 127.0.0.1

#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running the station
# need. Only missing packages are installed; safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev fonts-dejavu-core
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev ffmpeg
  libsqlite3-dev libturbojpeg0-dev libgif-dev
  libsdl2-dev libv4l-dev
  libcurl4-openssl-dev libpugixml-dev libssl-dev libcpp-httplib-dev libasio-dev nlohmann-json3-dev
  libmosquitto-dev mosquitto openssl
  # The person check on motion, and real footage (vtest.avi) for its tests.
  libopencv-dev opencv-doc
  dpkg-dev file debootstrap lintian systemd
  libgtest-dev libgmock-dev libbenchmark-dev
  espeak-ng
  python3-pyftpdlib python3-aiosmtpd python3-openssl
  # Network cameras in the tests and the benchmark: an RTSP server, its
  # encoders and payloaders, and a peer station to compare with.
  gir1.2-gst-rtsp-server-1.0 python3-gst-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly motion
  # A real recording (vtest.avi, pedestrians) for the codec benchmark.
  opencv-doc
  chromium chromium-driver python3-selenium
  # `make fuzz`: libFuzzer comes with clang's runtime libraries.
  clang-14 libclang-rt-14-dev
  # `make check-format`: the changed lines against .clang-format.
  clang-format-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup-deps: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
  # Ask for the password only when someone is there to type it.
  if [ -t 0 ]; then sudo=(sudo); else sudo=(sudo -n); fi
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq || true
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

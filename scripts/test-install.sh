#!/usr/bin/env bash
# Installs the station's Debian package into a throw-away Debian 12 root and
# starts the service's command there, as the service's user, on the
# test-pattern cameras: the package must bring everything the station needs.
# Needs root, debootstrap and the Debian mirror; `make test-install` runs it,
# `make test` does not.
#
#   scripts/test-install.sh BUILD_DIR
set -euo pipefail

build=$(realpath "${1:-build}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache="$build/install-test"
base="$cache/bookworm-minbase.tar"

fail() { echo "test-install: FAILED: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "must run as root (chroot, debootstrap)"
command -v debootstrap >/dev/null || fail "debootstrap is not installed (scripts/setup-deps.sh installs it)"

# The package, fresh from the build.
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls -t "$build"/vistrel_*.deb | head -n 1)
[ -f "$package" ] || fail "cpack made no package"

# A minimal Debian 12, made once and kept as a tar beside the build.
mkdir -p "$cache"
if [ ! -f "$base" ]; then
  seed=$(mktemp -d /var/tmp/vistrel-seed.XXXXXX)
  debootstrap --variant=minbase bookworm "$seed" "$mirror" >"$cache/debootstrap.log" 2>&1 \
    || { rm -rf "$seed"; fail "debootstrap, see $cache/debootstrap.log"; }
  tar -C "$seed" -cf "$base.part" . && mv "$base.part" "$base"
  rm -rf "$seed"
fi

root=$(mktemp -d /var/tmp/vistrel-root.XXXXXX)
station_pid=
cleanup() {
  [ -n "$station_pid" ] && kill -KILL "$station_pid" 2>/dev/null || true
  for mount in dev/pts dev proc; do
    mountpoint -q "$root/$mount" && umount -l "$root/$mount"
  done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
tar -C "$root" -xf "$base"
chmod 0755 "$root" # the tar's "." came from a private folder; the service user must enter it
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$package" "$root/tmp/vistrel.deb"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }

echo "test-install: installing $(basename "$package") into $root"
in_root apt-get update >"$cache/apt.log" 2>&1 || fail "apt-get update, see $cache/apt.log"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends /tmp/vistrel.deb \
  >>"$cache/apt.log" 2>&1 || fail "the package did not install, see $cache/apt.log"

# What the maintainer scripts promise: the user, its home closed to others.
in_root getent passwd vistrel >/dev/null || fail "no vistrel user"
owner=$(in_root stat -c '%U:%G %a' /var/lib/vistrel)
[ "$owner" = "vistrel:vistrel 750" ] || fail "/var/lib/vistrel is '$owner'"
for file in /usr/bin/vistrel /usr/bin/vistrel-reg /usr/bin/vistrel-client /lib/systemd/system/vistrel.service; do
  [ -e "$root$file" ] || fail "$file is not installed"
done
in_root vistrel-client --help >/dev/null 2>&1 || fail "vistrel-client does not run"
# A service machine needs no desktop.
if in_root dpkg-query -W -f='${Package}\n' 2>/dev/null | grep -q '^libqt6gui6'; then
  fail "installing vistrel pulled the Qt GUI libraries"
fi
for group in video audio; do
  in_root id -nG vistrel | grep -qw "$group" || fail "the vistrel user is not in the $group group"
done

# The unit's own command line, as its user, on the first test pattern.
exec_start=$(sed -n 's/^ExecStart=//p' "$root/lib/systemd/system/vistrel.service")
as_station() { chroot --userspec=vistrel:vistrel "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/var/lib/vistrel "$@"; }
home=/var/lib/vistrel
# The README's recipe, word for word but the device's position.
printf 'secret1\n' | as_station vistrel-reg --home "$home" set-credentials admin >/dev/null
device=$(as_station /usr/bin/vistrel --list-devices 2>/dev/null | awk -F'\t' '$2 == "Vistrel test pattern 1" { print $1 }')
[ -n "$device" ] || fail "no test-pattern device listed"
number=$(as_station vistrel-reg --home "$home" add-camera "device:$device")
[ "$number" = 1 ] || fail "add-camera printed '$number', not 1"
as_station vistrel-reg --home "$home" set "" "Connect Mode" dword 1 >/dev/null
# Started on its own, `&` would leave the shell's pid, not the station's.
chroot --userspec=vistrel:vistrel "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME="$home" $exec_start \
  >"$cache/station.log" 2>&1 &
station_pid=$!
# The films folder's name follows the language: "Filmy" in the unit's Polish.
film() { find "$root$home" -mindepth 2 -maxdepth 2 -name '*.avi' | head -n 1; }
for _ in $(seq 1 60); do
  if [ -n "$(film)" ]; then break; fi
  kill -0 "$station_pid" 2>/dev/null || fail "the station ended early, see $cache/station.log"
  sleep 1
done
[ -n "$(film)" ] || fail "no film within a minute, see $cache/station.log"
# The browser interface answers where the console says it listens (the
# root shares the host's network): over HTTPS, with the station's own
# certificate, since plain HTTP is only for the station's own networks.
interface=$(grep -o 'https://[^ ,]*/app/' "$cache/station.log" | head -n 1)
[ -n "$interface" ] || fail "the console names no HTTPS browser interface, see $cache/station.log"
answered=
for _ in $(seq 1 30); do
  code=$(curl -s -k -m 5 -o /dev/null -w '%{http_code}' -u admin:secret1 "${interface}api/status" || true)
  if [ "$code" = 200 ]; then answered=1; break; fi
  sleep 1
done
[ -n "$answered" ] || fail "/app/api/status did not answer 200 (last: $code), see $cache/station.log"
films_folder=$(dirname "$(film)")
films_folder=${films_folder#"$root"}
kill -TERM "$station_pid"
status=0
wait "$station_pid" || status=$?
station_pid=
[ "$status" = 0 ] || fail "the station exited with $status, see $cache/station.log"
[ "$(in_root stat -c '%U' "$films_folder")" = vistrel ] || fail "$films_folder is not the service user's"
grep -q " --- Zamkni" "$root$home/Vistrel.log" 2>/dev/null || fail "the station's log has no orderly close"

in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y vistrel >>"$cache/apt.log" 2>&1 \
  || fail "the package did not purge, see $cache/apt.log"
[ ! -e "$root/usr/bin/vistrel" ] || fail "purged, yet /usr/bin/vistrel stays"
echo "test-install: passed (installed, started as the service's user, recorded, stopped, purged)"

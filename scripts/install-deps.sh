#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: a machine that already has everything finishes in a few seconds.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git gettext clang libclang-rt-14-dev libomp-dev
  # libraries
  libgtk-3-dev libglib2.0-dev-bin libx11-dev libxext-dev libxcb1-dev libxau-dev libxcb-glx0-dev libxcb-render0-dev
  libxcb-composite0-dev libxcb-damage0-dev libxcb-shape0-dev libxcb-xfixes0-dev libxcb-xkb-dev libxkbcommon-dev
  libxcb-res0-dev
  libssl-dev libcurl4-openssl-dev libevent-dev libcjson-dev zlib1g-dev libzstd-dev liblz4-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libdav1d-dev libavcodec-dev libavutil-dev libyuv-dev
  libopus-dev libpixman-1-dev libwayland-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # run-time libraries loaded with dlopen
  libproxy1v5 libpulse0 libwebkit2gtk-4.1-0
  # real components used by tests and benchmarks
  openssl xvfb x11-utils x11-apps x11-xkb-utils xkb-data tinyproxy squid ffmpeg zstd lz4 mesa-utils
  libjpeg-turbo-progs libarchive-tools zip unzip python3 python3-zstandard python3-lz4
  weston pcscd pulseaudio pulseaudio-utils opus-tools dav1d imagemagick xdotool wmctrl openbox icewm twm mutter trayer xclip
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  xtrace xauth fonts-dejavu-core xfonts-utils xfonts-base locales socat strace iproute2 iputils-ping procps qemu-user valgrind
  stress-ng
  # the local smart-card stack: a virtual reader and card behind pcscd, and scriptor
  vsmartcard-vpcd vsmartcard-vpicc pcsc-tools
  # a private print server for the print spool tests (cupsd, lpr, lpstat, lpadmin)
  cups cups-bsd cups-client
  # the desktop opener of the File and Print Manager and the MIME lookup it runs
  xdg-utils file
)

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Runs a command with its output kept aside; prints the output when it fails, so that
# a failure on a fresh machine says why.
quiet() {
  local log
  log=$(mktemp)
  if ! "$@" >"$log" 2>&1; then
    echo "install-deps: failed: $*" >&2
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
  rm -f "$log"
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The German locale, for the translation tests.
ensure_locale() {
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    quiet $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8 || { echo "install-deps: could not generate de_DE.UTF-8" >&2; exit 1; }
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  ensure_locale
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi
echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"

# Refresh the package lists only when they are missing or older than a day.
lists=/var/lib/apt/lists
if [ -z "$(find "$lists" -maxdepth 1 -name '*_Packages*' -mmin -1440 2>/dev/null | head -n 1)" ]; then
  quiet $SUDO apt-get update -qq
fi

# Keep daemons (squid, tinyproxy, pcscd, pulseaudio) from starting as services while installing.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 755 "$policy"
  made_policy=1
fi
cleanup() { [ "$made_policy" -eq 1 ] && $SUDO rm -f "$policy"; return 0; }
trap cleanup EXIT

quiet $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
ensure_locale
echo "install-deps: done"

#!/usr/bin/env bash
# Runs qorc (or qorcx) against the scripted session server on this machine and shows
# the demo desktop: installs what is missing, builds the client, makes a certificate that the client
# pins, writes the demo session's script (three windows with titles, fills, an image,
# a line of text and a cursor), and runs qorc.  On your display (DISPLAY or
# WAYLAND_DISPLAY set) the session stays until you close it.  Without one, qorc runs
# on a private Xvfb with openbox; once the three windows are mapped with their
# names and painted with their fills a screenshot of the whole screen is written
# and the session ends.  Then a summary
# from the server's log and the client's output is printed.  Exits 0 when the session
# ran and the client ended with status 0.
#
#   scripts/demo.sh [--qorcx] [--single] [--fullscreen] [--screenshot FILE] [--no-install] [--keep]
#     --qorcx           run qorcx, which shows the session through requests to the X
#                       display (X11 only: DISPLAY must answer, else the private Xvfb)
#     --single          single-window mode: the 1024 x 768 desktop in one window (a
#                       headless run tells the window's size)
#     --fullscreen      single-window mode started in full screen; F11 leaves it and
#                       enters it again
#     --screenshot FILE where the headless run writes its screenshot
#                       (default ./qorc-demo.png, ./qorcx-demo.png with --qorcx)
#     --no-install      do not run scripts/install-deps.sh (everything is there)
#     --keep            keep the working folder (certificate, script, logs)
#   QOR_JOBS=N limits the build to N parallel jobs; QORC=PATH runs that qorc
#   (QORCX=PATH that qorcx) instead of building one.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-demo"
PY=/usr/bin/python3
install=1
keep=0
single=0
fullscreen=0
proxy=0
shot=""
while [ $# -gt 0 ]; do
  case "$1" in
    --qorcx) proxy=1 ;;
    --no-install) install=0 ;;
    --keep) keep=1 ;;
    --single) single=1 ;;
    --fullscreen) single=1; fullscreen=1 ;;
    --screenshot) shift; [ $# -gt 0 ] || { echo "--screenshot needs a file" >&2; exit 2; }
                  case "$1" in /*) shot="$1" ;; *) shot="$PWD/$1" ;; esac ;;
    -h|--help) sed -n '2,25p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done
if [ "$proxy" = 1 ]; then CLIENT=qorcx; else CLIENT=qorc; fi
[ -n "$shot" ] || shot="$PWD/$CLIENT-demo.png"

say() { printf '== %s\n' "$*"; }

# 1. What is missing.
missing=0
for tool in cmake ninja g++ pkg-config openssl Xvfb openbox xdotool convert "$PY"; do
  command -v "$tool" >/dev/null 2>&1 || missing=1
done
pkg-config --exists gtk+-3.0 libevent libcjson openssl pixman-1 2>/dev/null || missing=1
if [ "$install" = 1 ] && [ "$missing" = 1 ]; then
  say "installing the packages the build needs (scripts/install-deps.sh)"
  "$ROOT/scripts/install-deps.sh"
elif [ "$missing" = 1 ]; then
  echo "some build tools or libraries are missing; run scripts/install-deps.sh" >&2
  exit 1
fi

# 2. Build.
if [ "$proxy" = 1 ]; then QORC="${QORCX:-}"; given="QORCX"; else given="QORC"; fi
if [ -n "${QORC:-}" ]; then
  [ -x "$QORC" ] || { echo "$given=$QORC is not a program" >&2; exit 1; }
else
  say "building $CLIENT in $BUILD"
  mkdir -p "$BUILD"
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF -DQOR_BENCH=OFF >"$BUILD/demo-cmake.log" 2>&1 ||
      { cat "$BUILD/demo-cmake.log" >&2; exit 1; }
  fi
  ninja -C "$BUILD" -j "${QOR_JOBS:-$(nproc)}" "$CLIENT" >"$BUILD/demo-build.log" 2>&1 || { tail -50 "$BUILD/demo-build.log" >&2; exit 1; }
  QORC="$BUILD/apps/$CLIENT/$CLIENT"
fi

# 3. A working folder with the certificate and the session's script.
WORK="$(mktemp -d "${TMPDIR:-/tmp}/$CLIENT-demo.XXXXXX")"
server_pid=""
xvfb_pid=""
wm_pid=""
client_pid=""
stop_pid() {  # stops one process this script started, by its id
  local pid="$1"
  [ -n "$pid" ] || return 0
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
finish() {
  stop_pid "$client_pid"
  stop_pid "$server_pid"
  stop_pid "$wm_pid"
  stop_pid "$xvfb_pid"
  if [ "$keep" = 1 ]; then echo "working folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap finish EXIT

say "making the server certificate (pinned by the client)"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
FINGERPRINT="$(openssl x509 -in "$WORK/cert.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g')"

# 4. A display: yours when it answers, else a private Xvfb with openbox.  qorcx
# speaks X11 only: a Wayland display counts only for qorc.
display_ok() {
  if [ "$proxy" = 0 ] && [ -n "${WAYLAND_DISPLAY:-}" ] &&
     { [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY" ] || [ -S "$WAYLAND_DISPLAY" ]; }; then
    return 0
  fi
  [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1
}
headless=0
mode_args=()
[ "$single" = 1 ] && mode_args+=(--single)
[ "$fullscreen" = 1 ] && mode_args+=(--fullscreen)
[ "$proxy" = 1 ] && mode_args+=(--match-visuals)
if display_ok; then
  say "running on your display ${WAYLAND_DISPLAY:-$DISPLAY}; close the session window (or the session) to end"
  "$PY" "$ROOT/tests/support/fake_server/demo_session.py" script --cert "$WORK/cert.pem" --key "$WORK/key.pem" \
    "${mode_args[@]}" >"$WORK/script.json"
else
  headless=1
  unset WAYLAND_DISPLAY GDK_BACKEND
  exec 9>"$WORK/display"
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>"$WORK/xvfb.log" &
  xvfb_pid=$!
  exec 9>&-
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  [ -s "$WORK/display" ] || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(tr -d '\n' <"$WORK/display")"
  openbox >"$WORK/openbox.log" 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
  say "no display answered: running on a private Xvfb ($DISPLAY) with openbox"
  "$PY" "$ROOT/tests/support/fake_server/demo_session.py" script --cert "$WORK/cert.pem" --key "$WORK/key.pem" \
    "${mode_args[@]}" --until-file "$WORK/shot-taken" --serve-for 120 >"$WORK/script.json"
fi

# 5. The scripted server, on a port the system picks.
"$PY" "$ROOT/tests/support/fake_server/fake_session_server.py" --script "$WORK/script.json" \
  --port-file "$WORK/port" --log "$WORK/server.log" 2>"$WORK/server.err" &
server_pid=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { echo "the scripted server did not start" >&2; cat "$WORK/server.err" >&2; exit 1; }
PORT="$(cat "$WORK/port")"

# 6. The client, in the working folder (its user folder).
say "$CLIENT -server 127.0.0.1:$PORT -cookie ... -certfp ${FINGERPRINT:0:16}..."
mkdir -p "$WORK/user"
start=$(date +%s.%N)
(cd "$WORK/user" && USER="${USER:-$(id -un)}" NO_AT_BRIDGE=1 exec "$QORC" -server "127.0.0.1:$PORT" \
  -cookie demo-cookie-0123456789 -certfp "$FINGERPRINT" >"$WORK/client.log" 2>&1) &
client_pid=$!

# Headless: wait (bounded) for the windows and their paint, take the screenshot,
# then let the server end the session.  The windows are waited for by their titles
# (qorc's GUI windows and qorcx's windows on the display carry the session's
# names), then their fills.  In single-window mode the session window's size is
# told.
if [ "$headless" = 1 ]; then
  if [ "$single" = 1 ]; then want=1; pattern='Demo desktop'; else want=3; pattern='^Demo window'; fi
  mapped=0
  named=0
  tries=100
  # The largest visible window of that name, as "id width height" (the main window
  # carries the desktop's name too, but not its size).
  largest_named() {
    local w wh best="" area=0
    for w in $(xdotool search --onlyvisible --name "$pattern" 2>/dev/null || true); do
      wh=$(xwininfo -id "$w" 2>/dev/null | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {if (w) print w, h}')
      [ -n "$wh" ] || continue
      set -- $wh
      [ $(($1 * $2)) -gt "$area" ] && { area=$(($1 * $2)); best="$w $1 $2"; }
    done
    echo "$best"
  }
  for _ in $(seq 300); do
    kill -0 "$client_pid" 2>/dev/null || break
    if [ "$single" = 1 ]; then
      read -r _ sw sh _ <<<"$(largest_named) 0 0 0" || true
      [ "$((sw * sh))" -ge 200000 ] && { named=1; mapped=1; break; }
    else
      named=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | wc -l || true)
      [ "$named" -ge "$want" ] && { mapped=1; break; }
    fi
    sleep 0.1
  done
  if [ "$mapped" = 0 ] && [ "$proxy" = 1 ] && kill -0 "$client_pid" 2>/dev/null; then
    # Without the names qorcx's windows may still be there: the fills tell.
    echo "$named of the $want window names seen; looking for the fills" >&2
    mapped=1
    tries=200
  fi
  if [ "$single" = 1 ] && [ "$mapped" = 1 ]; then
    read -r best sw sh <<<"$(largest_named)" || true
    [ -n "${best:-}" ] && say "the session window \"$(xdotool getwindowname "$best" 2>/dev/null | sed 's/^ *//')\" is ${sw}x${sh}"
  fi
  if [ "$mapped" = 1 ]; then
    # The three fill colours of the demo windows, as the screenshot shows them.
    colours="D03A2F 2F7FD0 3FA950"
    found=0
    for _ in $(seq "$tries"); do
      kill -0 "$client_pid" 2>/dev/null || break
      import -window root "$WORK/shot.png" 2>/dev/null || true
      hist="$(convert "$WORK/shot.png" -format %c histogram:info:- 2>/dev/null || true)"
      found=0
      for c in $colours; do grep -qi "#$c" <<<"$hist" && found=$((found + 1)); done
      [ "$found" = 3 ] && break
      sleep 0.1
    done
    # The fills come first (qorcx's are the windows' backgrounds, painted by the
    # display at once); what the session draws on them follows: the screenshot is
    # taken again until two in a row are alike (bounded).
    if [ "$found" = 3 ]; then
      last="$(convert "$WORK/shot.png" rgb:- 2>/dev/null | md5sum)"
      for _ in $(seq 20); do
        sleep 0.2
        import -window root "$WORK/next.png" 2>/dev/null || break
        now="$(convert "$WORK/next.png" rgb:- 2>/dev/null | md5sum)"
        mv "$WORK/next.png" "$WORK/shot.png"
        [ "$now" = "$last" ] && break
        last="$now"
      done
    fi
    if [ -s "$WORK/shot.png" ]; then
      cp "$WORK/shot.png" "$shot"
      say "screenshot of the session written to $shot ($found of the 3 window fills seen)"
    else
      echo "no screenshot could be taken" >&2
    fi
  else
    echo "the demo windows did not appear" >&2
  fi
  : >"$WORK/shot-taken"
fi

set +e
if [ "$headless" = 1 ]; then
  # The session ends once the server has had the screenshot's word; bounded.
  for _ in $(seq 300); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$client_pid" 2>/dev/null && { echo "$CLIENT did not end; stopping it" >&2; kill "$client_pid"; }
fi
wait "$client_pid"
status=$?
client_pid=""
set -e
end=$(date +%s.%N)
for _ in $(seq 50); do kill -0 "$server_pid" 2>/dev/null || break; sleep 0.1; done
stop_pid "$server_pid"
server_pid=""

# 7. What happened.
say "summary"
"$PY" "$ROOT/tests/support/fake_server/demo_session.py" summary --server-log "$WORK/server.log" \
  --client-log "$WORK/client.log" --client "$CLIENT" --status "$status" --seconds "$("$PY" -c "print($end - $start)")"
[ "$status" = 0 ] && grep -q '"setup"' "$WORK/server.log"

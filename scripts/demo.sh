#!/usr/bin/env bash
# Runs qorc against the scripted session server on this machine and tells what
# happened: installs what is missing, builds qorc, makes a certificate that the client
# pins, writes the demo session's script, runs qorc on your display (or, without one,
# on a private Xvfb) and prints a summary from the server's log and the client's
# output.  Exits 0 when the session ran and qorc ended with status 0.
#
#   scripts/demo.sh [--no-install] [--keep]
#     --no-install  do not run scripts/install-deps.sh (everything is there)
#     --keep        keep the working folder (certificate, script, both logs)
#   QOR_JOBS=N limits the build to N parallel jobs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-demo"
PY=/usr/bin/python3
install=1
keep=0
for a in "$@"; do
  case "$a" in
    --no-install) install=0 ;;
    --keep) keep=1 ;;
    -h|--help) sed -n '2,11p' "$0"; exit 0 ;;
    *) echo "unknown option: $a" >&2; exit 2 ;;
  esac
done

say() { printf '== %s\n' "$*"; }

# 1. What is missing.
missing=0
for tool in cmake ninja g++ pkg-config openssl Xvfb "$PY"; do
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
say "building qorc in $BUILD"
mkdir -p "$BUILD"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOR_TESTS=OFF -DQOR_BENCH=OFF >"$BUILD/demo-cmake.log" 2>&1 ||
    { cat "$BUILD/demo-cmake.log" >&2; exit 1; }
fi
ninja -C "$BUILD" -j "${QOR_JOBS:-$(nproc)}" qorc >"$BUILD/demo-build.log" 2>&1 || { tail -50 "$BUILD/demo-build.log" >&2; exit 1; }
QORC="$BUILD/apps/qorc/qorc"

# 3. A working folder with the certificate and the session's script.
WORK="$(mktemp -d "${TMPDIR:-/tmp}/qorc-demo.XXXXXX")"
server_pid=""
xvfb_pid=""
finish() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  if [ "$keep" = 1 ]; then echo "working folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap finish EXIT

say "making the server certificate (pinned by the client)"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=localhost \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
FINGERPRINT="$(openssl x509 -in "$WORK/cert.pem" -noout -fingerprint -sha256 | sed 's/.*=//; s/://g')"

"$PY" "$ROOT/tests/support/fake_server/demo_session.py" script --cert "$WORK/cert.pem" --key "$WORK/key.pem" \
  >"$WORK/script.json"

# 4. The scripted server, on a port the system picks.
"$PY" "$ROOT/tests/support/fake_server/fake_session_server.py" --script "$WORK/script.json" \
  --port-file "$WORK/port" --log "$WORK/server.log" 2>"$WORK/server.err" &
server_pid=$!
for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { echo "the scripted server did not start" >&2; cat "$WORK/server.err" >&2; exit 1; }
PORT="$(cat "$WORK/port")"

# 5. A display: yours when it answers, else a private Xvfb.
display_ok() { [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null && xdpyinfo >/dev/null 2>&1; }
if display_ok; then
  say "running on your display $DISPLAY"
else
  exec 9>"$WORK/display"
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 2>"$WORK/xvfb.log" &
  xvfb_pid=$!
  exec 9>&-
  for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  [ -s "$WORK/display" ] || { echo "Xvfb did not start" >&2; cat "$WORK/xvfb.log" >&2; exit 1; }
  export DISPLAY=":$(tr -d '\n' <"$WORK/display")"
  say "no display answered: running on a private Xvfb ($DISPLAY)"
fi

# 6. The client, in the working folder (its user folder).
say "qorc -server 127.0.0.1:$PORT -cookie ... -certfp ${FINGERPRINT:0:16}..."
mkdir -p "$WORK/user"
start=$(date +%s.%N)
set +e
(cd "$WORK/user" && USER="${USER:-$(id -un)}" NO_AT_BRIDGE=1 timeout 60 "$QORC" -server "127.0.0.1:$PORT" \
  -cookie demo-cookie-0123456789 -certfp "$FINGERPRINT" >"$WORK/client.log" 2>&1)
status=$?
set -e
end=$(date +%s.%N)
wait "$server_pid" 2>/dev/null || true
server_pid=""

# 7. What happened.
say "summary"
"$PY" "$ROOT/tests/support/fake_server/demo_session.py" summary --server-log "$WORK/server.log" \
  --client-log "$WORK/client.log" --status "$status" --seconds "$("$PY" -c "print($end - $start)")"
[ "$status" = 0 ] && grep -q '"setup"' "$WORK/server.log"

#!/usr/bin/env bash
# Runs a command inside a private desktop session: an Xvfb display with the
# openbox window manager, and a private session bus. Nothing reaches the
# user's own display or bus.
set -euo pipefail

if [ -z "${VELLORAN_TEST_SESSION:-}" ]; then
  export VELLORAN_TEST_SESSION=1
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
  exec dbus-run-session -- "$0" "$@"
fi

runtime=$(mktemp -d /tmp/velloran-session-XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

exec 3<> "$runtime/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$runtime/xvfb.log" 2>&1 &
x_pid=$!
for _ in $(seq 100); do
  num=$(head -n1 "$runtime/displayfd" 2>/dev/null || true)
  [ -n "$num" ] && break
  sleep 0.1
done
[ -n "${num:-}" ] || { echo "Xvfb did not start" >&2; cat "$runtime/xvfb.log" >&2; exit 1; }
export DISPLAY=":$num"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1

openbox --sm-disable >"$runtime/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

"$@"

#!/usr/bin/env bash
# Runs a command inside a private desktop session: an Xvfb display with the
# openbox window manager, a headless weston compositor beside it (tests
# registered for Wayland run their programs there), a private session bus
# and a private accessibility bus. Nothing reaches the user's own display or
# buses.
set -euo pipefail

if [ -z "${VELLORAN_TEST_SESSION:-}" ]; then
  export VELLORAN_TEST_SESSION=1
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY AT_SPI_BUS_ADDRESS
  exec dbus-run-session -- "$0" "$@"
fi

runtime=$(mktemp -d /tmp/velloran-session-XXXXXX)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
cleanup() {
  for pid in ${a11y_pid:-} ${weston_pid:-} ${wm_pid:-} ${x_pid:-}; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$runtime"
}
trap cleanup EXIT

# Waits up to 10 s for a condition given as a command.
wait_for() {
  for _ in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

exec 3<> "$runtime/displayfd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >"$runtime/xvfb.log" 2>&1 &
x_pid=$!
read_display() { num=$(head -n1 "$runtime/displayfd" 2>/dev/null || true); [ -n "$num" ]; }
wait_for read_display || { echo "Xvfb did not start" >&2; cat "$runtime/xvfb.log" >&2; exit 1; }
export DISPLAY=":$num"
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1

openbox --sm-disable >"$runtime/openbox.log" 2>&1 &
wm_pid=$!
wait_for sh -c "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'" || true

# The web engine asks every session bus for an accessibility bus, and one
# started on a test's own bus outlives that test, its address left on the
# shared display for later tests to find. One bus for the whole session
# instead, started here and ended with it. Its address is set before it
# starts: the registry it starts on the engine's first call looks for the
# bus there, and without it never answers, each web process then waiting.
export AT_SPI_BUS_ADDRESS="unix:path=$runtime/a11y-bus"
dbus-daemon --config-file=/usr/share/defaults/at-spi2/accessibility.conf --nofork \
  --address="$AT_SPI_BUS_ADDRESS" >"$runtime/a11y.log" 2>&1 &
a11y_pid=$!
wait_for test -S "$runtime/a11y-bus" || { echo "the accessibility bus did not start" >&2; exit 1; }

# The Wayland display, by its socket's name in XDG_RUNTIME_DIR; a program
# goes there with GDK_BACKEND=wayland and WAYLAND_DISPLAY set to it.
export VELLORAN_WAYLAND_DISPLAY=wayland-velloran
weston --backend=headless-backend.so --socket="$VELLORAN_WAYLAND_DISPLAY" --width=1920 \
  --height=1080 --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston_pid=$!
wait_for test -S "$runtime/$VELLORAN_WAYLAND_DISPLAY" ||
  { echo "weston did not start" >&2; cat "$runtime/weston.log" >&2; exit 1; }

"$@"

#!/usr/bin/env bash
# Set-up entry point for a Debian 12 machine.
#   tools/dev.sh run   install what is missing, build, start the app
#   tools/dev.sh test  install what is missing, build, run the whole test suite
# Both are idempotent and quick when nothing changed.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_PKGS=(cmake ninja-build g++ pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev libicu-dev libasio-dev libgtest-dev
  libgmock-dev libbenchmark-dev libssl-dev libx11-dev libxi-dev libegl-dev libxtst-dev
  libjpeg-dev)
RUN_PKGS=(dbus dbus-bin xdg-utils)
TEST_PKGS=(xvfb xauth openbox dbus dbus-bin x11-utils xdotool python3 openssl curl ca-certificates
  util-linux libglib2.0-bin iproute2 libgl1-mesa-dri weston at-spi2-core twm)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Development and CI builds treat warnings as errors. Configuring every time
# keeps an existing build folder's settings in step with this script.
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVELLORAN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir"
}

case "${1:-}" in
  run)
    install_missing "${BUILD_PKGS[@]}" "${RUN_PKGS[@]}"
    build build -DVELLORAN_TESTS=OFF -DVELLORAN_BENCH=OFF
    exec ./build/src/velloran
    ;;
  test)
    install_missing "${BUILD_PKGS[@]}" "${TEST_PKGS[@]}"
    build build-test
    exec tools/test-session.sh ctest --test-dir build-test --output-on-failure \
      -j "$(nproc)" --timeout 600
    ;;
  *)
    echo "usage: tools/dev.sh run|test" >&2
    exit 2
    ;;
esac

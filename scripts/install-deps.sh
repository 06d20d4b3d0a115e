#!/usr/bin/env bash
# Installs the Debian packages Drawlyne needs. With "run": only what building
# and running it need. With "test" (or no argument): those, the packages the
# tests, the fuzz target and the benchmarks need, and the page tests' npm
# packages. Safe to run again: it asks apt only for what is missing, and npm
# only when the page tests' packages are not installed.
set -euo pipefail
cd "$(dirname "$0")/.."

set_name=${1:-test}
case "$set_name" in
  run | test) ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

# Building and running.
run_packages=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libicu-dev
  # the PDF text helper
  libpoppler-cpp-dev
  # the pages are packed with brotli at build time and unpacked on request
  libbrotli-dev
  # the desktop shell: windows and pages, the tray menu over D-Bus
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev
  # updates: HTTPS and signatures
  libcurl4-openssl-dev libsodium-dev
  # showing a file in the file manager: GIO
  libglib2.0-dev
)

# Testing, on top of the run set.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  # PDFs made and taken apart by the PDF tests
  qpdf poppler-utils
  # the shell's tests: X11 for the window checks, a virtual display, a private
  # session bus, WebKit's WebDriver
  libx11-dev xvfb xauth dbus dbus-x11 libglib2.0-bin webkit2gtk-driver dbus-daemon
  # what a screen reader gets from the program (tests/shell/a11y_test.cpp):
  # the accessibility bus, its client library, and the window given the focus
  at-spi2-core libatspi2.0-dev xdotool
  # the fuzz target: clang with libFuzzer
  clang libclang-rt-14-dev
  # the update tests' TLS server and signing tool
  libssl-dev minisign
  # page tests: node's test runner, and Debian's chromium with a font that
  # carries Arabic, driven by playwright-core
  nodejs chromium fonts-noto-core
  # the Logbook's CSV read back by a real spreadsheet's importer (ssconvert)
  gnumeric
  # the .desktop file and the autostart entry checked by the desktop's own validator
  desktop-file-utils
  # the benchmarks that drive the real program (bench/*.sh): WebDriver over
  # HTTP, the configuration edited, the window found and closed through X
  curl jq x11-utils python3
)

packages=("${run_packages[@]}")
if [ "$set_name" = test ]; then packages+=("${test_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node from other sources brings its own npm; Debian's nodejs does not.
if [ "$set_name" = test ] && ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$set_name" = test ] || exit 0

# The page tests' packages, exactly as locked (no browser is downloaded:
# the tests use Debian's chromium).
if [ ! -f tests/web/node_modules/playwright-core/package.json ] ||
   [ tests/web/package-lock.json -nt tests/web/node_modules/playwright-core/package.json ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi

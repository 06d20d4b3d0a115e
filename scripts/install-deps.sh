#!/usr/bin/env bash
# Installs the Debian packages that building and testing Drawlyne need, and the
# page tests' npm packages. Safe to run again: it asks apt only for what is
# missing, and npm only when the page tests' packages are not installed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake ninja-build pkg-config
  nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpoppler-cpp-dev
  qpdf
  poppler-utils
  # the pages are packed with brotli at build time and unpacked on request
  libbrotli-dev
  # the desktop shell: windows and pages, the tray menu over D-Bus
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libx11-dev
  # its tests: a virtual display, a private session bus, WebKit's WebDriver
  xvfb xauth dbus dbus-x11 libglib2.0-bin webkit2gtk-driver
  # the fuzz target: clang with libFuzzer
  clang libclang-rt-14-dev
  # updates: HTTPS and signatures; their tests' TLS server and signing tool
  libcurl4-openssl-dev libsodium-dev
  libssl-dev minisign
  # showing a file in the file manager: GIO; its test runs a private session bus
  libglib2.0-dev dbus-daemon
  # page tests: node's test runner, and Debian's chromium with a font that
  # carries Arabic, driven by playwright-core
  nodejs chromium fonts-noto-core
  # the Logbook's CSV read back by a real spreadsheet's importer (ssconvert)
  gnumeric
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node from other sources brings its own npm; Debian's nodejs does not.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page tests' packages, exactly as locked (no browser is downloaded:
# the tests use Debian's chromium).
if [ ! -f tests/web/node_modules/playwright-core/package.json ] ||
   [ tests/web/package-lock.json -nt tests/web/node_modules/playwright-core/package.json ]; then
  (cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
fi

#!/usr/bin/env bash
# Installs every system package that building, running and testing Halvon needs.
# Idempotent: packages already present are not fetched again, so a second run is quick.
set -euo pipefail

APT_PACKAGES=(
  # toolchain
  build-essential cmake pkg-config git ca-certificates
  # the linker the build uses when present (faster than the default one)
  lld
  # format check (make format, make test)
  clang-format
  # static checks (scripts/check-tidy.sh): version 16 is the first that reads g++ 12's <expected>
  clang-tidy clang-tidy-16
  # window shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  # JSON, HTTP, digests, archives, compression, images
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libzip-dev libbrotli-dev
  libturbojpeg0-dev
  # log redaction: regular expressions in linear time on any text
  libre2-dev
  # desktop pieces
  libx11-dev libxtst-dev libxrandr-dev libxfixes-dev libxext-dev libsecret-1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libspdlog-dev
  xvfb xauth x11-utils xdotool xclip openbox dbus dbus-x11 webkit2gtk-driver
  gnome-keyring libsecret-tools imagemagick unzip zip python3 xdg-utils
  # script runs: per-lane Python environments (venv) and their packages (pip)
  python3-venv python3-pip
  # screenshot benchmark anchor: a cold process capturing and scaling the screen
  ffmpeg
  # attachments: local conversion of office formats, PDF text in the development cloud's OCR
  libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui poppler-utils
  # fonts: the interface speaks Chinese by default; the profession and task cards show emoji
  fonts-wqy-microhei fonts-noto-color-emoji
  chromium
)
# Only for `make bench`: the web server and the download tools the update download is measured against.
if [ "${HALVON_BENCH_DEPS:-0}" = 1 ]; then
  APT_PACKAGES+=(nginx-light aria2)
fi
# Node.js and npm: the machine image may bring its own build; take Debian's only when none is there.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  APT_PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

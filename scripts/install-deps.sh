#!/usr/bin/env bash
# Installs every Debian 12 package Pelvaro needs to build, test and run.
# Idempotent: refreshes the package lists, then installs only what is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ mold pkg-config git clang-format
  libsqlite3-dev libicu-dev nlohmann-json3-dev libhowardhinnant-date-dev
  libssl-dev libcurl4-openssl-dev libarchive-dev libzstd-dev libsecret-1-dev libexpat1-dev
  gnome-keyring dbus
  libvips-dev libvips-tools libexiv2-dev libheif-dev libturbojpeg0-dev liblcms2-dev
  libdlib-dev libdlib-data libblas-dev liblapack-dev libopenblas-dev libopencv-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-positioning-dev
  qt6-translations-l10n libqt6svg6 adwaita-icon-theme desktop-file-utils
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool fonts-dejavu-core locales
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

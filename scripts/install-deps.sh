#!/usr/bin/env bash
# Installs the Debian 12 packages one road needs, only when something is missing:
#   install-deps.sh client   what building and running the client (and the fake cloud) needs
#   install-deps.sh tests    that, plus GoogleTest, the QML test module, Xvfb, the openssl command line and
#                            rsync (the local-index benchmark times its rescan as a baseline)
set -euo pipefail

road=${1:-tests}
client_packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtdeclarative5-dev qml-module-qtquick2 qml-module-qtquick-controls
  qml-module-qtquick-dialogs qml-module-qtquick-layouts qml-module-qtquick-window2 qml-module-qtgraphicaleffects
  # Boost: the four compiled libraries we link, and the headers (Asio, PropertyTree, Signals2).
  libboost-dev libboost-system-dev libboost-thread-dev libboost-filesystem-dev libboost-date-time-dev
  libssl-dev zlib1g-dev
  # The screens draw SVG images and use the bundled font family DejaVu Sans.
  libqt5svg5 fonts-dejavu-core
)
test_packages=(libgtest-dev libgmock-dev qml-module-qttest xvfb openssl rsync)

case "$road" in
  client) packages=("${client_packages[@]}") ;;
  tests) packages=("${client_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh client|tests" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "== installing the Debian packages the $road road needs: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "== packages installed"
fi

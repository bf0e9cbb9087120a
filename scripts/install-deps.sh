#!/usr/bin/env bash
# Installs, only when missing, every Debian package the build, the tests and a headless run need.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config clang-14 libclang-rt-14-dev clang-format
  # Qt 6 and QCoro
  qt6-base-dev qt6-base-private-dev qt6-declarative-dev qt6-declarative-private-dev qt6-svg-dev qt6-5compat-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-qpa-plugins libqt6svg6 libqt6opengl6-dev
  qml6-module-qtqml qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
  qml6-module-qtquick-layouts qml6-module-qtquick-shapes qml6-module-qtquick-dialogs
  qml6-module-qtquick-window qml6-module-qtqml-workerscript qml6-module-qtqml-models
  qml6-module-qt-labs-folderlistmodel qml6-module-qt5compat-graphicaleffects qml6-module-qttest
  qml6-module-qtquick-nativestyle
  qcoro-qt6-dev
  # protocol, storage, security
  protobuf-compiler libprotobuf-dev libsqlite3-dev libssl-dev libxxhash-dev nlohmann-json3-dev
  # discovery
  libavahi-core-dev libavahi-common-dev python3-zeroconf
  # files and previews
  libzip-dev libffmpegthumbnailer-dev libavutil-dev libheif-dev libde265-dev qt6-image-formats-plugins
  xdg-utils
  # a fake file manager on a private session bus in the tests
  dbus-daemon python3-dbus python3-gi
  # the accessibility tree of the running application in the end-to-end tests
  at-spi2-core gir1.2-atspi-2.0
  # tiny video fixtures made by the tests
  ffmpeg
  # an exFAT volume (no hard links, no RENAME_NOREPLACE) for the file placement tests
  exfat-fuse exfatprogs
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # headless runs and screenshots
  xvfb xauth xdotool xclip imagemagick zip fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core iproute2 util-linux
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=600 update -q
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"

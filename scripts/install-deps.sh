#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config git \
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev \
  libhivex-dev libhivex-bin libwin-hivex-perl \
  libblkid-dev zlib1g-dev libcurl4-openssl-dev \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  nasm clang libclang-rt-14-dev \
  fdisk gdisk dosfstools mtools ntfs-3g e2fsprogs exfatprogs util-linux \
  xvfb xauth x11-apps imagemagick fonts-dejavu-core libx11-dev \
  libunicorn-dev
# The device-change monitor (udev for an allowed block device) and the end-to-end test's X input.
$SUDO apt-get install -y --no-install-recommends libudev-dev xdotool

#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need, one package a
# line. Waits up to ten minutes for another package manager to let go of its lock instead
# of failing at once.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
APT=($SUDO apt-get -o DPkg::Lock::Timeout=600)
"${APT[@]}" update
packages=(
  # build
  build-essential
  cmake
  git
  nasm
  pkg-config
  # libraries
  libblkid-dev
  libcurl4-openssl-dev
  libext2fs-dev
  libglib2.0-dev
  libhivex-dev
  libjson-glib-dev
  libldm-dev
  libparted-dev
  libssl-dev
  libxxhash-dev
  libqt5svg5-dev
  libudev-dev
  libunicorn-dev
  libx11-dev
  ntfs-3g-dev
  qtbase5-dev
  qtbase5-dev-tools
  zlib1g-dev
  # tests and benchmarks
  clang
  googletest
  libbenchmark-dev
  libclang-rt-14-dev
  libgmock-dev
  libgtest-dev
  strace
  time
  # the disk and registry tools the program runs and the tests check with
  dosfstools
  e2fsprogs
  exfatprogs
  fatresize
  fdisk
  gdisk
  ldmtool
  libhivex-bin
  libwin-hivex-perl
  mtools
  ntfs-3g
  testdisk
  util-linux
  # a converted system disk started on an emulator's UEFI firmware, with a boot program of our own
  gnu-efi
  ovmf
  qemu-system-x86
  # windows under a private X server: the program's screenshot and the end-to-end tests
  fonts-dejavu-core
  imagemagick
  x11-apps
  xauth
  xdotool
  xvfb
)
"${APT[@]}" install -y --no-install-recommends "${packages[@]}"

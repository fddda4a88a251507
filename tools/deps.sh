#!/usr/bin/env bash
# Installs the Debian packages that building and testing ZARN need (Debian 12).
set -euo pipefail
PACKAGES=(
  build-essential cmake pkg-config
  # Ninja starts a library's compiles while the libraries it links are still compiling
  # (make waits for each whole target): on two cores that nearly halves the build's wall
  ninja-build
  # the sanitizer builds of tools/test.sh (with their runtimes and the symbolizer)
  clang libclang-rt-14-dev llvm
  # lld links every build (see CMakeLists.txt)
  lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libpng-dev
  # window, picture and menu drawing
  libsdl2-dev libepoxy-dev libglm-dev libcairo2-dev libpango1.0-dev fonts-dejavu-core
  # sound, video recording, MIDI
  libopenal-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  librtmidi-dev
  # headsets: the OpenXR loader, which opens whatever OpenXR runtime the system names
  libopenxr-loader1 libopenxr-dev
  # scripts, internet, HTML
  angelscript-dev libangelscript-addon2.35.1 libcurl4-openssl-dev libgumbo-dev
  # the file and folder dialogs of the menu (and their test)
  zenity
  # headless tests: X server, Mesa, input, terminal, FTP peer, archives, media probe,
  # certificates for the HTTPS peer
  xvfb xauth libgl1-mesa-dri mesa-utils xdotool tmux python3 python3-pyftpdlib 7zip ffmpeg openssl
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${missing[@]}"
fi

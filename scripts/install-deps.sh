#!/usr/bin/env bash
# Installs the Debian packages the build needs ("build", the default) or the
# build and the tests need ("test"). As root it runs apt-get; otherwise it
# prints the exact command to run.
set -eu
packages=(
  cmake make g++ pkg-config
  libmbedtls-dev libcurl4-openssl-dev libexpat1-dev
)
if [ "${1:-build}" = test ]; then
  packages+=(libgtest-dev libbenchmark-dev ffmpeg libxml2-utils nginx-light openssl python3 ccache)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi

#!/usr/bin/env bash
# Installs the Debian packages vost is built and tested with. Idempotent: quiet
# and fast when everything is already present. Nothing is fetched from anywhere
# but Debian's own package archive.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build ccache mold lld pkg-config
  libfmt-dev libcurl4-openssl-dev libssl-dev libboost-dev libnghttp2-dev
  nlohmann-json3-dev libyaml-dev libre2-dev libutf8proc-dev
  libpsl-dev publicsuffix libhowardhinnant-date-dev tzdata
  libzstd-dev libarchive-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  docker-registry skopeo
  fdisk gdisk zstd libarchive-tools
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# A new machine has no package lists; update once, then install.
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# docker-registry starts a system service on install; the tests start their own.
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now docker-registry >/dev/null 2>&1 || true; fi

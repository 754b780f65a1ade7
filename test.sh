#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh"
cd "${VOST_BUILD_DIR:-$here/build}"
ctest --output-on-failure -j "$(nproc)" "$@"

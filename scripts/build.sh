#!/usr/bin/env bash
# Configures (once) and builds into build/. Arguments are ninja targets.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VOST_BUILD_DIR:-$here/build}"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_BASEDIR="$here"
# VOST_SANITIZE (address,undefined or thread) makes a sanitizer build; give
# it a folder of its own (scripts/sanitize.sh does).
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVOST_SANITIZE="${VOST_SANITIZE:-}" >/dev/null
fi
cmake --build "$build" -- "$@"

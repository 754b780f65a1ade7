#!/usr/bin/env bash
# Installs what is missing, builds vost and runs it with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
bash "$here/scripts/deps.sh"
bash "$here/scripts/build.sh" vost >&2
exec "${VOST_BUILD_DIR:-$here/build}/vost" "$@"

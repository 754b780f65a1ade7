#!/usr/bin/env bash
# Writing an installer stick image. `vost installer write` of a release (the
# whole command: pull, write, flush, read back) against its floor, curl of the
# same blobs into one file and an fsync of it; vost's FromRelease + Write in
# process (manifests read, every blob streamed from the registry through its
# digest check into the image file's release archive) against skopeo copy of
# the same components into one OCI layout folder, then tar of that folder into
# a file. All read from a docker-registry on 127.0.0.1 (plain HTTP, storage on
# this disk), in turns within each run. Wall time and peak resident memory,
# median of the runs; and how much of the image file is allocated (du)
# against its length.
#   bench/stick_bench.sh [MiB of blobs, default 1536] [runs, default 3]
# Needs the benchmarks built: cmake -DVOST_BUILD_BENCH=ON, then build vost and vost_bench_stick.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${VOST_BUILD_DIR:-$here/build}/bench/vost_bench_stick"
size_mib="${1:-1536}"
runs="${2:-3}"
vost="${VOST_BUILD_DIR:-$here/build}/vost"
[ -x "$bin" ] || { echo "no $bin (configure with -DVOST_BUILD_BENCH=ON and build vost_bench_stick)" >&2; exit 1; }
[ -x "$vost" ] || { echo "no $vost (build it first)" >&2; exit 1; }
export PATH="/usr/sbin:/sbin:$PATH"

work="$(mktemp -d "${TMPDIR:-/tmp}/vost-stick-bench.XXXXXX")"
# shellcheck source=bench/lib.sh
. "$here/bench/lib.sh"
start_registry "$bin"
printf '{"default":[{"type":"insecureAcceptAnything"}]}' >"$work/policy.json"
# No registry logins of the user's: the loopback registry needs none.
export HOME="$work" DOCKER_CONFIG="$work/docker" REGISTRY_AUTH_FILE="$work/auth.json"

# The floor of installer write: curl of every carried blob into one file, then
# the file flushed to the disk.
curl_fsync() {
  local t0 t1 urls=()
  rm -f "$work/floor.bin"
  while read -r path; do urls+=("http://$host$path"); done <"$work/pub/blobs"
  t0=$EPOCHREALTIME
  /usr/bin/time -o "$work/t1" -f '%M' curl -sf "${urls[@]}" >"$work/floor.bin"
  sync "$work/floor.bin"
  t1=$EPOCHREALTIME
  echo "$(((${t1/./} - ${t0/./}) / 1000)) $(cat "$work/t1")" | awk '{printf "%.2f %d\n", $1/1000, $2}' >>"$work/floor"
}

# skopeo copy of every component into one layout, then tar; each process
# timed, the peak the largest of them.
skopeo_tar() {
  local t0 t1 peak=0 m ref
  rm -rf "$work/layout" "$work/layout.tar"
  t0=$EPOCHREALTIME
  while read -r ref; do
    /usr/bin/time -o "$work/t1" -f '%M' skopeo --policy "$work/policy.json" copy -q --src-tls-verify=false \
      "docker://$ref" "oci:$work/layout:${ref##*/}" >/dev/null
    m=$(cat "$work/t1"); ((m > peak)) && peak=$m
  done <"$work/pub/refs"
  /usr/bin/time -o "$work/t1" -f '%M' tar -cf "$work/layout.tar" -C "$work/layout" .
  m=$(cat "$work/t1"); ((m > peak)) && peak=$m
  t1=$EPOCHREALTIME
  echo "$(((${t1/./} - ${t0/./}) / 1000)) $peak" | awk '{printf "%.2f %d\n", $1/1000, $2}' >>"$work/skopeo"
}

for ((i = 1; i <= runs; i++)); do
  echo "run $i of $runs: publishing a release of ${size_mib} MiB of random blobs..." >&2
  rm -rf "$work/pub" && mkdir -p "$work/pub"
  "$bin" publish "$host" "$size_mib" "$work/pub"
  rm -f "$work/installer.img"
  timed "$work/installer" "$vost" installer write --insecure "$host/bench/release:1.0.0" "$work/installer.img" 2>/dev/null
  curl_fsync
  rm -f "$work/installer.img" "$work/floor.bin"
  rm -f "$work/stick.img"
  timed "$work/vost" "$bin" write "$work/pub" "$work/stick.img"
  echo "$(du -k "$work/stick.img" | cut -f1) $(($(stat -c %s "$work/stick.img") / 1024))" >>"$work/du"
  skopeo_tar
done

echo
echo "${size_mib} MiB of blobs, $runs runs, median wall time and its peak resident memory; load average $(cut -d' ' -f1 /proc/loadavg)"
printf '%-36s %s\n' "vost installer write" "$(median "$work/installer")"
printf '%-36s %s\n' "curl of the blobs + fsync" "$(median "$work/floor")"
mid() { sort -n -k1,1 "$1" | awk '{t[NR]=$1} END {print t[int((NR+1)/2)]}'; }
ratio=$(awk -v a="$(mid "$work/installer")" -v b="$(mid "$work/floor")" 'BEGIN {printf "%.2f", a / b}')
echo "| \`vost installer write\`, ${size_mib} MiB | <= 1.6x curl + fsync | $(median "$work/installer") | ${ratio}x |"
printf '%-36s %s\n' "vost FromRelease + Write" "$(median "$work/vost")"
printf '%-36s %s\n' "skopeo copy + tar" "$(median "$work/skopeo")"
tail -1 "$work/du" | awk '{printf "image file: %.1f MiB allocated of %.1f MiB\n", $1/1024, $2/1024}'

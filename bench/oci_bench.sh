#!/usr/bin/env bash
# Pushing and saving a big blob: vost's artifact push (Push: hash the file,
# then stream it) and blob save (Get + WriteBlob: stream, hash, flush, rename)
# against the same bytes moved by openssl dgst + curl, and by skopeo copy, to
# and from a docker-registry on 127.0.0.1 (plain HTTP, storage on this disk).
# Wall time and peak resident memory of each, median of the runs.
#   bench/oci_bench.sh [size in MiB, default 1024] [runs, default 3]
# Needs the benchmarks built: cmake -DVOST_BUILD_BENCH=ON, then build vost_bench_oci.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bin="${VOST_BUILD_DIR:-$here/build}/bench/vost_bench_oci"
size_mib="${1:-1024}"
runs="${2:-3}"
[ -x "$bin" ] || { echo "no $bin (configure with -DVOST_BUILD_BENCH=ON and build vost_bench_oci)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vost-oci-bench.XXXXXX")"
# shellcheck source=bench/lib.sh
. "$here/bench/lib.sh"
start_registry "$bin"
base="http://$host"

# A new file of random bytes for every run, and an OCI layout of it as a
# one-layer artifact for skopeo: the same bytes twice would let a registry
# (or skopeo's blob cache, which also knows other repositories) skip them.
new_blob() {
  rm -rf "$work/blob" "$work/layout"
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/blob"
  digest="sha256:$(openssl dgst -sha256 -r "$work/blob" | cut -d' ' -f1)"
  size=$(stat -c %s "$work/blob")
  mkdir -p "$work/layout/blobs/sha256"
  ln "$work/blob" "$work/layout/blobs/sha256/${digest#sha256:}"
  printf '{}' >"$work/layout/blobs/sha256/44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"
  local manifest mdigest
  manifest='{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":{"mediaType":"application/vnd.oci.empty.v1+json","size":2,"digest":"sha256:44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a"},"layers":[{"mediaType":"application/octet-stream","size":'"$size"',"digest":"'"$digest"'"}]}'
  mdigest="$(printf '%s' "$manifest" | openssl dgst -sha256 -r | cut -d' ' -f1)"
  printf '%s' "$manifest" >"$work/layout/blobs/sha256/$mdigest"
  printf '{"imageLayoutVersion":"1.0.0"}' >"$work/layout/oci-layout"
  printf '{"schemaVersion":2,"manifests":[{"mediaType":"application/vnd.oci.image.manifest.v1+json","digest":"sha256:%s","size":%d,"annotations":{"org.opencontainers.image.ref.name":"v1"}}]}' \
    "$mdigest" "${#manifest}" >"$work/layout/index.json"
}
printf '{"default":[{"type":"insecureAcceptAnything"}]}' >"$work/policy.json"
skopeo=(skopeo --policy "$work/policy.json")


# The Location header of a reply's headers on stdin, made absolute.
location() {
  local loc
  loc=$(tr -d '\r' | awk -F': ' 'tolower($1)=="location"{print $2}')
  case "$loc" in http*) echo "$loc" ;; *) echo "$base$loc" ;; esac
}

# The plain way: hash with openssl, then POST, PATCH (streamed by curl -T)
# and PUT the upload; each of its processes timed, their peak the largest.
curl_push() {
  local repo="$1" t0 t1 loc peak=0 m
  t0=$EPOCHREALTIME
  /usr/bin/time -o "$work/t1" -f '%M' openssl dgst -sha256 "$work/blob" >/dev/null
  loc=$(curl -sS -X POST -D - -o /dev/null "$base/v2/$repo/blobs/uploads/" | location)
  loc=$(/usr/bin/time -o "$work/t2" -f '%M' curl -sS -X PATCH -H 'Content-Type: application/octet-stream' \
    -T "$work/blob" -D - -o /dev/null "$loc" | location)
  curl -sS -f -X PUT -o /dev/null "$loc&digest=$digest"
  t1=$EPOCHREALTIME
  for m in $(cat "$work/t1" "$work/t2"); do ((m > peak)) && peak=$m; done
  echo "$(((${t1/./} - ${t0/./}) / 1000)) $peak" | awk '{printf "%.2f %d\n", $1/1000, $2}' >>"$work/curl_push"
}

# The plain way back: curl to a .part file, openssl over it, rename.
curl_pull() {
  local repo="$1" t0 t1 peak=0 m
  t0=$EPOCHREALTIME
  /usr/bin/time -o "$work/t1" -f '%M' curl -sS -f -o "$work/out.part" "$base/v2/$repo/blobs/$digest"
  /usr/bin/time -o "$work/t2" -f '%M' openssl dgst -sha256 "$work/out.part" >/dev/null
  mv "$work/out.part" "$work/out"
  t1=$EPOCHREALTIME
  for m in $(cat "$work/t1" "$work/t2"); do ((m > peak)) && peak=$m; done
  echo "$(((${t1/./} - ${t0/./}) / 1000)) $peak" | awk '{printf "%.2f %d\n", $1/1000, $2}' >>"$work/curl_pull"
  rm -f "$work/out"
}

for ((i = 1; i <= runs; i++)); do
  echo "run $i of $runs: making ${size_mib} MiB of random bytes..." >&2
  new_blob
  timed "$work/vost_push" "$bin" push "$work/blob" "$host/bench/vost$i:v1"
  curl_push "bench/curl$i"
  timed "$work/skopeo_push" "${skopeo[@]}" copy -q --dest-tls-verify=false "oci:$work/layout:v1" "docker://$host/bench/skopeo$i:v1"
  timed "$work/vost_pull" "$bin" pull "$host/bench/vost$i:v1" "$work/out"
  rm -f "$work/out"
  curl_pull "bench/curl$i"
  timed "$work/skopeo_pull" "${skopeo[@]}" copy -q --src-tls-verify=false "docker://$host/bench/skopeo$i:v1" "oci:$work/copy$i:v1"
  rm -rf "$work/copy$i"
done

echo
echo "${size_mib} MiB, $runs runs, median wall time and its peak resident memory"
printf '%-34s %s\n' "push: vost Push" "$(median "$work/vost_push")"
printf '%-34s %s\n' "push: openssl dgst + curl" "$(median "$work/curl_push")"
printf '%-34s %s\n' "push: skopeo copy" "$(median "$work/skopeo_push")"
printf '%-34s %s\n' "save: vost Get + WriteBlob" "$(median "$work/vost_pull")"
printf '%-34s %s\n' "save: curl + openssl dgst + mv" "$(median "$work/curl_pull")"
printf '%-34s %s\n' "save: skopeo copy" "$(median "$work/skopeo_pull")"

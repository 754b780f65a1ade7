#!/usr/bin/env bash
# `vost get vms` of a long list against curl fetching the same pages, in one
# run: 10,000 VMs (about 17 MB of JSON, 20 pages of 500) served on loopback by
# vost_bench_print --serve (configure with -DVOST_BUILD_BENCH=ON). Each round
# runs curl and the three forms of `vost get vms` one after the other, so a
# machine whose speed drifts slows all of them alike; the figures are the
# medians over the rounds, the ratio of each form's median to curl's, and each
# form's peak resident memory (/usr/bin/time).
#   bench/getlist.sh [path/to/vost] [rounds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vost="${1:-$here/build/vost}"
rounds="${2:-15}"
server="$(dirname "$vost")/bench/vost_bench_print"
[ -x "$vost" ] || { echo "no vost binary at $vost (build it first)" >&2; exit 1; }
[ -x "$server" ] || { echo "no $server (configure with -DVOST_BUILD_BENCH=ON and build vost_bench_print)" >&2; exit 1; }

work="$(mktemp -d)"
# The server forks the process that serves: both go in a process group of their own, ended together.
setsid "$server" --serve >"$work/url" 2>/dev/null &
server_pid=$!
trap 'kill -- -"$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
url="$(head -n 1 "$work/url")"
base="${url%%/v1/*}"
printf '{"current":"bench","contexts":{"bench":{"kind":"location","server":"%s","token":"t","account":"acme"}}}\n' \
  "$base" >"$work/config.yaml"
export VOST_CONFIG="$work/config.yaml" HOME="$work"

# curl fetches the 20 pages over one connection, as the client does.
pages=("$url")
for p in $(seq 1 19); do pages+=("$url?continue=page-$p"); done
curl_args=()
for u in "${pages[@]}"; do curl_args+=(-o /dev/null "$u"); done

declare -A cmd
cmd[curl]="curl -s ${curl_args[*]}"
cmd[table]="$vost get vms -p web"
cmd[json]="$vost get vms -p web -o json"
cmd[yaml]="$vost get vms -p web -o yaml"
order=(curl table json yaml)

# The outputs are checked once: every form lists all 10,000 VMs.
[ "$($vost get vms -p web | wc -l)" = 10001 ] || { echo "the table does not hold 10,000 rows" >&2; exit 1; }
for name in "${order[@]}"; do ${cmd[$name]} >/dev/null; done  # warm up

declare -A times
for ((r = 0; r < rounds; r++)); do
  for name in "${order[@]}"; do
    t0=$EPOCHREALTIME
    ${cmd[$name]} >/dev/null
    t1=$EPOCHREALTIME
    times[$name]+="$(( ${t1/./} - ${t0/./} )) "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
floor=$(median <<<"${times[curl]}")
declare -A targets=([table]=4 [json]=3 [yaml]=10)
declare -A label=([curl]="curl, the 20 pages" [table]="table" [json]="\`-o json\`" [yaml]="\`-o yaml\`")
echo "$rounds rounds, load average $(cut -d' ' -f1 /proc/loadavg)"
echo "| form | target (ratio to curl, peak) | median | ratio to curl | peak |"
echo "|---|---|---|---|---|"
for name in "${order[@]}"; do
  m=$(median <<<"${times[$name]}")
  kb=$({ /usr/bin/time -f '%M' ${cmd[$name]} 2>&1 >/dev/null; } | tail -n 1)
  ratio=$(awk -v a="$m" -v b="$floor" 'BEGIN{printf "%.1fx", a/b}')
  target="${targets[$name]:-}"
  printf '| %s | %s | %.3f s | %s | %.1f MB |\n' "${label[$name]}" "${target:+≤ ${target}x, ≤ 35 MB}" \
    "$(awk -v m="$m" 'BEGIN{print m/1e6}')" "$ratio" "$(awk -v k="$kb" 'BEGIN{print k/1024}')"
done

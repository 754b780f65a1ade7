#!/usr/bin/env bash
# Start-up cost of vost: wall time over many runs (median, p90, min) and peak
# resident memory of `vost version`, `vost --help` and `vost docs`, then the
# ratio of `vost version` and `vost --help` to /bin/true (and kubectl).
#   bench/startup.sh [path/to/vost] [runs]
# Uses hyperfine when it is installed, else a loop on bash's microsecond clock
# (which adds the shell's own fork and exec, well under a millisecond).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
vost="${1:-$here/build/vost}"
runs="${2:-200}"
[ -x "$vost" ] || { echo "no vost binary at $vost (build it first)" >&2; exit 1; }

cases=("version" "--help" "docs")

median_loop() {
  local args=("$@") times=() i t0 t1
  for ((i = 0; i < 5; i++)); do "$vost" "${args[@]}" >/dev/null 2>&1 || true; done  # warm the page cache
  for ((i = 0; i < runs; i++)); do
    t0=$EPOCHREALTIME
    "$vost" "${args[@]}" >/dev/null 2>&1 || true
    t1=$EPOCHREALTIME
    times+=($(( (${t1/./} - ${t0/./}) )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {
    printf "median %.2f ms  p90 %.2f ms  min %.2f ms", a[int((NR+1)/2)]/1000, a[int(NR*0.9)]/1000, a[1]/1000 }'
}

peak_kb() {
  { /usr/bin/time -f '%M' "$vost" "$@" 2>&1 >/dev/null || true; } | tail -n 1
}

echo "vost: $vost ($runs runs each)"
for c in "${cases[@]}"; do
  read -r -a args <<<"$c"
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --warmup 5 --runs "$runs" --export-json /tmp/vost-bench-$$.json "$vost ${args[*]}" >/dev/null 2>&1
    timing=$(awk -F: '/"median"/ {m=$2} /"min"/ {n=$2} END {gsub(/[ ,]/,"",m); gsub(/[ ,]/,"",n); printf "median %.2f ms  min %.2f ms", m*1000, n*1000}' /tmp/vost-bench-$$.json)
    rm -f /tmp/vost-bench-$$.json
  else
    timing=$(median_loop "${args[@]}")
  fi
  kb=$(peak_kb "${args[@]}")
  printf '%-10s %s  peak %.1f MB\n' "$c" "$timing" "$(awk -v k="$kb" 'BEGIN{print k/1024}')"
done
echo "shared objects loaded at start: $(LD_TRACE_LOADED_OBJECTS=1 "$vost" | wc -l)"
if LD_TRACE_LOADED_OBJECTS=1 "$vost" | grep -q libcurl; then echo "warning: libcurl is loaded at start-up" >&2; fi

# The floor of start-up: an empty program that loads the shared objects vost
# loads (its NEEDED entries), made here with the system's C compiler. What
# vost takes beyond it is its own work.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
empty="$work/empty"
needed=$(readelf -d "$vost" | awk -F'[][]' '/NEEDED/ {printf "-l:%s ", $2}')
# shellcheck disable=SC2086
printf 'int main(void) { return 0; }\n' | cc -x c - -o "$empty" -Wl,--no-as-needed $needed

# Against that empty program, /bin/true (and `kubectl version --client` where
# kubectl is installed): hyperfine -N runs each command in blocks of 10, the
# blocks in turns (A B A B ...), so a machine whose speed drifts slows both
# alike; the ratio is of the medians over all runs. Targets: vost --help <= 1.5x
# the empty program and <= 10 MB; vost <= 1/12 of kubectl.
if command -v hyperfine >/dev/null 2>&1 && command -v python3 >/dev/null 2>&1; then
  turns() {  # turns NAME COMMAND... : appends every run's seconds to /tmp/vost-turns-$$.NAME
    local name=$1
    shift
    hyperfine -N --warmup 2 --runs 10 --export-json /tmp/vost-turns-$$.json "$*" >/dev/null 2>&1
    python3 -c 'import json,sys; print("\n".join(str(t) for t in json.load(open(sys.argv[1]))["results"][0]["times"]))' \
      /tmp/vost-turns-$$.json >>/tmp/vost-turns-$$."$name"
  }
  med() { sort -g "$1" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  others=("$empty" "/bin/true")
  command -v kubectl >/dev/null 2>&1 && others+=("kubectl version --client") || echo "kubectl is not installed: no ratio to it"
  for c in "version" "--help"; do
    for other in "${others[@]}"; do
      rm -f /tmp/vost-turns-$$.a /tmp/vost-turns-$$.b
      for ((r = 0; r < runs / 10; r++)); do
        turns a "$vost" $c
        turns b $other
      done
      a=$(med /tmp/vost-turns-$$.a)
      b=$(med /tmp/vost-turns-$$.b)
      [ "$other" = "$empty" ] && o="the empty program" || o="$other"
      awk -v a="$a" -v b="$b" -v c="$c" -v o="$o" 'BEGIN {
        printf "vost %-9s median %.2f ms, %s median %.2f ms: %.2fx\n", c, a*1000, o, b*1000, a/b }'
      if [ "$other" = "$empty" ]; then
        kb=$(peak_kb $c)
        awk -v a="$a" -v b="$b" -v c="$c" -v k="$kb" -v l="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
          printf "| `vost %s` | <= 1.5x, <= 10 MB | %.2f ms | %.2f ms | %.2fx | %.1f MB | load %s |\n", c, a*1000, b*1000, a/b, k/1024, l }' \
          >>"$work/rows"
      fi
    done
  done
  rm -f /tmp/vost-turns-$$.*
  echo
  echo "| command | target (ratio to the empty program, peak) | median | empty program | ratio | peak | |"
  echo "|---|---|---|---|---|---|---|"
  cat "$work/rows"
fi

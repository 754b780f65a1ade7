# Shared by the benchmark scripts that time processes: sourced after $work
# (a scratch folder) is set.

# Runs a command under /usr/bin/time; appends "seconds peak_kb" to the file $1.
timed() {
  local out="$1"
  shift
  /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null
  cat "$work/time" >>"$out"
}

# The median line of a file of "seconds peak_kb" lines, as "  1.23 s     4.5 MB".
median() { sort -n -k1,1 "$1" | awk '{t[NR]=$1; m[NR]=$2} END {i=int((NR+1)/2); printf "%6.2f s  %7.1f MB", t[i], m[i]/1024}'; }

# Starts the benchmark binary $1 in its registry mode as a coprocess and sets
# $host to the address it prints; on exit the registry is stopped (its input
# closed) and $work removed.
start_registry() {
  local bin="$1"
  coproc REG { "$bin" registry; }
  cleanup() {
    exec {REG[1]}>&- 2>/dev/null || true
    wait "$REG_PID" 2>/dev/null || true
    rm -rf "$work"
  }
  trap cleanup EXIT
  read -r host <&"${REG[0]}"
}

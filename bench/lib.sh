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

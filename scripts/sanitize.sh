#!/usr/bin/env bash
# Builds the tests with sanitizers, in a folder of their own, and runs them.
#   scripts/sanitize.sh asan [ctest arguments]   AddressSanitizer and UndefinedBehaviorSanitizer
#                                                 over every test and the vost binary they run
#   scripts/sanitize.sh tsan [ctest arguments]   ThreadSanitizer over the tests that run threads
# Any report fails the run, also one from a vost process a test started and
# whose exit status the test didn't look at: reports go to files, which are
# printed at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-}"
shift || true
case "$mode" in
  asan) sanitize=address,undefined folder=build-asan ;;
  tsan) sanitize=thread folder=build-tsan ;;
  *)
    echo "usage: scripts/sanitize.sh asan|tsan [ctest arguments]" >&2
    exit 2
    ;;
esac
build="${VOST_BUILD_DIR:-$here/$folder}"
bash "$here/scripts/deps.sh"
VOST_BUILD_DIR="$build" VOST_SANITIZE="$sanitize" bash "$here/scripts/build.sh"

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
supp="$here/scripts/sanitizers"
# A distinct exit status, so that a report is never taken for vost's own
# "exit status 1" by a test that expects a failure.
export ASAN_OPTIONS="exitcode=86:detect_leaks=1:check_initialization_order=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="exitcode=86:halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp:log_path=$reports/ubsan"
export TSAN_OPTIONS="exitcode=86:halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:log_path=$reports/tsan"

cd "$build"
status=0
if [ "$mode" = tsan ]; then
  # ThreadSanitizer of GCC 12 needs the fixed memory layout that address
  # randomisation can break on newer kernels. Where a container's seccomp
  # rules refuse that personality, run as is.
  norandom=()
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    norandom=(setarch "$(uname -m)" -R)
  fi
  "${norandom[@]}" ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
else
  ctest --output-on-failure -j "$(nproc)" "$@" || status=$?
fi
if compgen -G "$reports/*" >/dev/null; then
  for f in "$reports"/*; do
    echo "==== $f"
    cat "$f"
  done
  echo "sanitizer reports above ($mode)" >&2
  exit 1
fi
exit "$status"

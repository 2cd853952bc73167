#!/usr/bin/env bash
# Throughput and memory of a whole kavrin run, each against a baseline measured in the same run:
#   (a) converting a 1,000,000-record LIST.ARC (256 MB) with standard input and output redirected,
#       against cp of the same file (best of 5 each; aim: at most 2x);
#   (b) peak memory (max RSS) of the conversion at 1,000 and at 1,000,000 records (aim: within 10%);
#   (c) the same conversion in a real 80x25 terminal (tmux), the screen mirrored onto it, against
#       the same run there with standard output sent to /dev/null (best of 5 each; aim: at most 1.5x);
# and, when the build has them, the in-process micro-benchmarks of bench/*.cpp.
#
# usage: bench/run_bench.sh [--records N] [--strict] [BUILD_DIR]
#   BUILD_DIR defaults to build-bench; an unconfigured one is configured (the `bench` preset for the
#   default, else Release with the tests off) and kavrin and make_list_arc are built in it.
#   --strict makes a missed aim end the script with status 3. A failed run always ends it with 1.
# Needs bash, a C++ compiler (the build's), and tmux for (c); (c) is skipped without tmux.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RECORDS=1000000
REPEATS=5  # runs of each measurement; the best one counts, so that noise from the machine drops out
STRICT=0
BUILD=""
while (($#)); do
  case $1 in
    --records) RECORDS=$2; shift 2 ;;
    --strict) STRICT=1; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) BUILD=$1; shift ;;
  esac
done
[[ $RECORDS =~ ^[1-9][0-9]*$ ]] || { echo "--records needs a positive count" >&2; exit 2; }

fail() { echo "FAILED: $*" >&2; exit 1; }

if [[ -z $BUILD ]]; then
  BUILD=$ROOT/build-bench
  [[ -f $BUILD/CMakeCache.txt ]] || (cd "$ROOT" && cmake --preset bench >/dev/null)
else
  BUILD=$(mkdir -p "$BUILD" && cd "$BUILD" && pwd)
  [[ -f $BUILD/CMakeCache.txt ]] ||
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" --target kavrin make_list_arc -j "$(nproc 2>/dev/null || echo 2)" >/dev/null ||
  fail "kavrin and make_list_arc do not build in $BUILD"
KAVRIN=$BUILD/kavrin
GENERATE=$BUILD/make_list_arc
CXX=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$BUILD/CMakeCache.txt")
[[ -n $CXX ]] || CXX=c++

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavrin-bench.XXXXXX")
SOCKET=kavrin-bench-$$
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

MISSED=0

# runstat REPORT COMMAND...: runs COMMAND with this process's standard input and output and writes
# "seconds max-rss-kilobytes exit-status" to REPORT. Built here from a few lines of C++ (wait4), so
# neither GNU time nor Python is needed on a fresh machine.
cat >"$WORK/runstat.cpp" <<'EOF'
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>
int main(int argc, char** argv) {
  if (argc < 3) return 2;
  timespec start{}, end{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t child = fork();
  if (child == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return 2;
  clock_gettime(CLOCK_MONOTONIC, &end);
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr) return 2;
  std::fprintf(report, "%.6f %ld %d\n", double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9,
               usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return std::fclose(report) == 0 ? 0 : 2;
}
EOF
"$CXX" -O2 -o "$WORK/runstat" "$WORK/runstat.cpp" || fail "cannot build the run meter with $CXX"
RUNSTAT=$WORK/runstat

field() { awk -v n="$2" '{ print $n }' "$1"; }
best() { printf '%s\n' "$@" | sort -g | head -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# judge RATIO AIM: sets VERDICT to whether the ratio is within the aim and remembers a miss (no
# subshell, so that MISSED survives).
judge() {
  if awk -v r="$1" -v a="$2" 'BEGIN { exit !(r <= a) }'; then
    VERDICT="within aim (<= $2)"
  else
    MISSED=1
    VERDICT="ABOVE AIM (<= $2)"
  fi
}

# A finished run wrote the whole listing: the head, one line per record, the tail.
check_listing() {
  local listing=$1 records=$2 lines
  [[ -f $listing ]] || fail "no listing $listing"
  lines=$(wc -l <"$listing")
  ((lines == records + 5)) || fail "$listing has $lines lines, not $((records + 5))"
}

DETACH=()
if command -v setsid >/dev/null; then DETACH=(setsid -w); fi

# convert DIR REPORT: one conversion in DIR, standard input a pipe with the name, standard output
# /dev/null. It runs in a session of its own, without a controlling terminal, so that the numbers
# do not depend on where the script was started; (c) measures the run in a terminal.
convert() {
  local dir=$1 report=$2 status
  rm -f "$dir/OUT.TXT"
  (cd "$dir" && printf 'OUT.TXT\r' | "${DETACH[@]}" "$RUNSTAT" "$report" "$KAVRIN" >/dev/null) ||
    fail "the run meter failed in $dir"
  status=$(field "$report" 3)
  [[ $status == 0 ]] || fail "kavrin ended with status $status in $dir"
}

echo "kavrin benchmark: $KAVRIN"
echo "work directory:   $WORK"

# --- the databases ---------------------------------------------------------------------------
mkdir -p "$WORK/big" "$WORK/small"
"$RUNSTAT" "$WORK/gen.report" "$GENERATE" --records "$RECORDS" --seed 1993 "$WORK/big/LIST.ARC"
[[ $(field "$WORK/gen.report" 3) == 0 ]] || fail "make_list_arc failed"
"$GENERATE" --records 1000 --seed 1993 "$WORK/small/LIST.ARC"
BYTES=$(wc -c <"$WORK/big/LIST.ARC")
printf '\ngenerated %d records (%d bytes) in %.3f s\n' "$RECORDS" "$BYTES" "$(field "$WORK/gen.report" 1)"
cat "$WORK/big/LIST.ARC" >/dev/null  # both contenders read it from the page cache

# --- (a) conversion against copy -------------------------------------------------------------
CONVERT_TIMES=()
COPY_TIMES=()
for run in $(seq 1 "$REPEATS"); do
  convert "$WORK/big" "$WORK/a.report"
  check_listing "$WORK/big/OUT.TXT" "$RECORDS"
  CONVERT_TIMES+=("$(field "$WORK/a.report" 1)")
  rm -f "$WORK/big/COPY.ARC"
  "$RUNSTAT" "$WORK/cp.report" cp "$WORK/big/LIST.ARC" "$WORK/big/COPY.ARC"
  [[ $(field "$WORK/cp.report" 3) == 0 ]] || fail "cp failed"
  COPY_TIMES+=("$(field "$WORK/cp.report" 1)")
done
rm -f "$WORK/big/COPY.ARC"
CONVERT=$(best "${CONVERT_TIMES[@]}")
COPY=$(best "${COPY_TIMES[@]}")
A_RATIO=$(ratio "$CONVERT" "$COPY")
echo
echo "(a) $RECORDS records, standard input and output redirected"
printf '    convert  best %.3f s   runs: %s\n' "$CONVERT" "${CONVERT_TIMES[*]}"
printf '    cp       best %.3f s   runs: %s\n' "$COPY" "${COPY_TIMES[*]}"
judge "$A_RATIO" 2
echo "    convert / cp = $A_RATIO   $VERDICT"

# --- (b) peak memory -------------------------------------------------------------------------
convert "$WORK/small" "$WORK/b-small.report"
check_listing "$WORK/small/OUT.TXT" 1000
SMALL_RSS=$(field "$WORK/b-small.report" 2)
convert "$WORK/big" "$WORK/b-big.report"
check_listing "$WORK/big/OUT.TXT" "$RECORDS"
BIG_RSS=$(field "$WORK/b-big.report" 2)
B_RATIO=$(ratio "$BIG_RSS" "$SMALL_RSS")
echo
echo "(b) peak memory (max RSS) of the conversion"
echo "    1000 records:     $SMALL_RSS KB"
echo "    $RECORDS records: $BIG_RSS KB"
judge "$B_RATIO" 1.10
echo "    ratio = $B_RATIO   $VERDICT"

# --- (c) in a terminal -----------------------------------------------------------------------
echo
if ! command -v tmux >/dev/null; then
  echo "(c) skipped: tmux is not installed"
else
  export TERM=${TERM:-xterm-256color}
  [[ $TERM == dumb ]] && export TERM=xterm-256color
  # One pane of 80x25 runs the six conversions in turn, alternating the two kinds and ending with
  # one on the terminal, whose last screen is shown; the script waits for the file written last.
  cat >"$WORK/in_terminal.sh" <<EOF
cd '$WORK/big'
for run in $(seq -s " " 1 "$REPEATS"); do
  rm -f OUT.TXT
  printf 'OUT.TXT\r' | '$RUNSTAT' '$WORK'/c-null.\$run '$KAVRIN' >/dev/null
  wc -l <OUT.TXT >'$WORK'/c-null.\$run.lines
  clear
  rm -f OUT.TXT
  printf 'OUT.TXT\r' | '$RUNSTAT' '$WORK'/c-tty.\$run '$KAVRIN'
  wc -l <OUT.TXT >'$WORK'/c-tty.\$run.lines
done
echo done >'$WORK/c.finished'
EOF
  show_pane() { tmux -L "$SOCKET" capture-pane -p 2>/dev/null | sed -e '/^ *$/d' -e 's/^/    | /' || true; }
  tmux -L "$SOCKET" -f /dev/null new-session -d -x 80 -y 25 "sh '$WORK/in_terminal.sh'; sleep 600"
  for ((waited = 0; waited < 1200; ++waited)); do
    [[ -f $WORK/c.finished ]] && break
    sleep 0.5
  done
  if [[ ! -f $WORK/c.finished ]]; then
    show_pane >&2
    fail "the runs in the terminal did not finish within 10 minutes"
  fi
  TTY_TIMES=()
  NULL_TIMES=()
  for run in $(seq 1 "$REPEATS"); do
    for kind in tty null; do
      report=$WORK/c-$kind.$run
      [[ -f $report && $(field "$report" 3) == 0 ]] || {
        show_pane >&2
        fail "kavrin in the terminal ($kind, run $run) did not end with status 0"
      }
      lines=$(cat "$report.lines" 2>/dev/null || echo 0)
      ((lines == RECORDS + 5)) || fail "the listing of the terminal run ($kind, run $run) has $lines lines"
    done
    TTY_TIMES+=("$(field "$WORK/c-tty.$run" 1)")
    NULL_TIMES+=("$(field "$WORK/c-null.$run" 1)")
  done
  TTY=$(best "${TTY_TIMES[@]}")
  NULL=$(best "${NULL_TIMES[@]}")
  C_RATIO=$(ratio "$TTY" "$NULL")
  echo "(c) $RECORDS records in tmux 80x25, the name from a pipe"
  printf '    screen on the terminal   best %.3f s   runs: %s\n' "$TTY" "${TTY_TIMES[*]}"
  printf '    standard output to null  best %.3f s   runs: %s\n' "$NULL" "${NULL_TIMES[*]}"
  judge "$C_RATIO" 1.5
  echo "    terminal / null = $C_RATIO   $VERDICT"
  echo "    the terminal at the end:"
  show_pane | tail -n 6
fi

# --- micro-benchmarks ------------------------------------------------------------------------
if grep -q '^KAVRIN_BENCH:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  shopt -s nullglob
  for source in "$ROOT"/bench/*.cpp; do
    name=$(basename "$source" .cpp)
    cmake --build "$BUILD" --target "$name" >/dev/null || fail "the benchmark $name does not build"
    echo
    echo "micro-benchmark $name"
    "$BUILD/$name" 2>/dev/null | sed 's/^/    /'
  done
fi

if ((STRICT && MISSED)); then exit 3; fi
exit 0

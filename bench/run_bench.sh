#!/usr/bin/env bash
# The cost of a whole kavrin run, each figure against a baseline measured in the same run:
#   (a) converting a 1,000,000-record LIST.ARC (256 MB), standard input and output redirected,
#       against the same conversion as a careful C programmer writes it (bench/plain_convert.c),
#       once as it is and once setting disk space aside ahead of its writes as kavrin does
#       (--reserve; aim <= 1.0x against each), the pure I/O of the same byte counts
#       (bench/pure_io.c; aim <= 1.5x) and cp of the file (aim <= 2x), interleaved round by round;
#       medians count, the minimums are shown. Every round checks that kavrin's listing is the
#       plain conversion's byte for byte, the stamp line aside, and one run checks that its
#       redirected output holds the plain conversion's progress bytes; in the same rounds, the
#       listing sent to each kind of device against kavrin's run to a disk file (aim <= 1.2x):
#       CONS: with standard output redirected to /dev/null and to a file, a printer (LPT1:) whose
#       KAVRIN_LPT1 is a file path and one whose KAVRIN_LPT1 is "|cat > /dev/null", and a FIFO
#       named as the listing with a reader (cat) on its other end; CONS: onto a file is also shown
#       against the disk run whose standard output is a file as well (the same bytes in files);
#   (b) peak memory (max RSS) of the conversion at 1,000 and at 8,388,607 records (aim: within 10%
#       of each other, and at most 2.5 MiB);
#   (c) the same conversion in a real 80x25 terminal (tmux), the screen mirrored onto it, against
#       the run there with standard output sent to /dev/null (aim <= 1.1x), for five kinds of
#       record: ordinary ones, an LF in every record (which scrolls the screen on every record), a
#       TAB and a CR in every record, subjects of double-byte characters, and zero records; and, on
#       databases of --kind-records records (default 100,000), ordinary records with each control
#       byte (00h-1Fh, 7Fh) in every record, records of nothing but control bytes, and the awkward
#       mix (make_list_arc --mix: TABs, 1Ah, cut double-byte characters, zero padding, control
#       bytes here and there); every kind's redirected run is also held against the ordinary
#       records' redirected run of as many records (aim <= 1.5x);
#   (d) start-up: a run that meets the end of its input at the name prompt, and its peak memory;
#       with hyperfine, the same run against /bin/true (hyperfine -N, medians; aim <= 1.4x);
#   (e) instructions per record, kavrin's (aim <= 240) and against the plain conversion (aim <=
#       1.35x; the plain one's own aim <= 250): perf stat where the machine's counters allow it, else valgrind's callgrind
#       on a database of 100,000 records (slower, but as repeatable);
#   (f) wake-ups a second while kavrin waits at the name prompt, at the key prompt, for a name
#       from a standard-input pipe that stays silent, and for a FIFO whose reader reads nothing
#       (a device wait) (aim 0 each);
# and, when the build has them, the in-process micro-benchmarks of bench/*.cpp.
#
# usage: bench/run_bench.sh [--records N] [--kind-records N] [--rounds R] [--quick] [--strict] [BUILD_DIR]
#   BUILD_DIR defaults to build-bench; an unconfigured one is configured (the `bench` preset for the
#   default, else Release with the tests off) and kavrin and make_list_arc are built in it.
#   --records sets the database of (a) and (c) (default 1,000,000); --kind-records the databases
#   of (c)'s control-byte kinds and mix (default 100,000); --rounds the rounds (default 7).
#   --quick is --records 200000 --kind-records 20000 --rounds 3 without the micro-benchmarks: a
#   shorter look, its ratios rougher. Each missed aim is listed at the end; --strict
#   makes a missed aim end the script with status 3. A failed run always ends it with 1.
# Needs bash, the build's C++ compiler and a C compiler (the one beside it, else cc); tmux for (c)
# and (f), perf or valgrind for (e), hyperfine for (d)'s ratio: what is missing is skipped with a
# note.
#
# A measurement of a whole run is added in two places: a function run_NAME that makes one run
# through `timed` (see run_kavrin), and NAME in ROUNDS_OF below; its median then appears by
# `report NAME` and can be held against another with `compare`.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RECORDS=1000000
KIND_RECORDS=100000
BIG_RECORDS=8388607  # the most records a LIST.ARC can hold
ROUNDS=7
STRICT=0
MICRO=1
BUILD=""
while (($#)); do
  case $1 in
    --records) RECORDS=$2; shift 2 ;;
    --kind-records) KIND_RECORDS=$2; shift 2 ;;
    --rounds) ROUNDS=$2; shift 2 ;;
    --quick) RECORDS=200000; KIND_RECORDS=20000; ROUNDS=3; MICRO=0; shift ;;
    --strict) STRICT=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) BUILD=$1; shift ;;
  esac
done
[[ $RECORDS =~ ^[1-9][0-9]*$ ]] || { echo "--records needs a positive count" >&2; exit 2; }
[[ $KIND_RECORDS =~ ^[1-9][0-9]*$ ]] || { echo "--kind-records needs a positive count" >&2; exit 2; }
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || { echo "--rounds needs a positive count" >&2; exit 2; }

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
# The C compiler of the same family and version as the build's C++ compiler, else cc.
CC=$(sed -e 's/clang++\([^/]*\)$/clang\1/' -e 's/g++\([^/]*\)$/gcc\1/' -e 's/c++$/cc/' <<<"$CXX")
command -v "$CC" >/dev/null || CC=cc

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kavrin-bench.XXXXXX")
SOCKET=kavrin-bench-$$
# shellcheck disable=SC2317  # called through the trap
cleanup() {
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

MISSED=0
MISSES=()  # the labels of the missed aims, for the summary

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
# The baselines get the optimisation of the Release build that kavrin is measured in.
for program in plain_convert pure_io; do
  "$CC" -O3 -o "$WORK/$program" "$ROOT/bench/$program.c" || fail "cannot build bench/$program.c with $CC"
done
PLAIN=$WORK/plain_convert
PURE_IO=$WORK/pure_io

field() { awk -v n="$2" '{ print $n }' "$1"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
least() { printf '%s\n' "$@" | sort -g | head -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
# judge RATIO AIM: sets VERDICT to whether the ratio is within the aim and remembers a miss (no
# subshell, so that MISSED survives).
judge() {
  if awk -v r="$1" -v a="$2" 'BEGIN { exit !(r <= a) }'; then
    VERDICT="met (aim <= $2)"
  else
    MISSED=1
    VERDICT="MISSED (aim <= $2)"
  fi
}

# Times of every measurement, by name: "t1 t2 ...".
declare -A TIMES=()
# timed NAME REPORT: adds the time in REPORT to NAME's and fails on a run that did not end with 0.
timed() {
  local status
  status=$(field "$2" 3)
  [[ $status == 0 ]] || fail "$1 ended with status $status"
  TIMES[$1]+=" $(field "$2" 1)"
}
# shellcheck disable=SC2086  # the times are words
median_of() { median ${TIMES[$1]}; }
# shellcheck disable=SC2086
least_of() { least ${TIMES[$1]}; }
# report NAME LABEL: one line with the median, the minimum and every run.
report() {
  printf '    %-32s median %.3f s  min %.3f s   runs:%s\n' "$2" "$(median_of "$1")" "$(least_of "$1")" "${TIMES[$1]}"
}
# missed_as LABEL: remembers LABEL among the missed aims when the last judgement missed.
missed_as() { [[ $VERDICT != MISSED* ]] || MISSES+=("$1 ($2)"); }
# compare NAME AGAINST LABEL AIM [WHAT]: the ratio of the medians, judged against the aim; WHAT
# names a miss in the summary (default LABEL).
compare() {
  local r
  r=$(ratio "$(median_of "$1")" "$(median_of "$2")")
  judge "$r" "$4"
  missed_as "${5:-$3}" "$r"
  printf '    %-44s %s   %s\n' "$3" "$r" "$VERDICT"
}

DETACH=()
if command -v setsid >/dev/null; then DETACH=(setsid -w); fi

# The listing of kavrin and of the plain conversion differ only in the stamp line (bytes 2-37).
same_listing() { cmp -s -n 2 "$1" "$2" && cmp -s -i 38 "$1" "$2"; }

# kavrin_in DIR REPORT [STDOUT]: one conversion in DIR writing OUT.TXT, standard input a pipe with
# the name, standard output STDOUT (default /dev/null). It runs in a session of its own, without a
# controlling terminal, so that the numbers do not depend on where the script was started; (c)
# measures the run in a terminal.
kavrin_in() {
  local dir=$1 report=$2 out=${3:-/dev/null}
  rm -f "$dir/OUT.TXT"
  (cd "$dir" && printf 'OUT.TXT\r' | "${DETACH[@]}" "$RUNSTAT" "$report" "$KAVRIN" >"$out") ||
    fail "the run meter failed in $dir"
}

# printer_in REPORT COMMAND: the same conversion as kavrin_in, the listing sent to printer 1 with
# KAVRIN_LPT1 set to COMMAND.
printer_in() {
  (cd "$WORK/big" && printf 'LPT1:\r' | KAVRIN_LPT1=$2 "${DETACH[@]}" "$RUNSTAT" "$1" "$KAVRIN" >/dev/null) ||
    fail "the run meter failed for the printer"
}

echo "kavrin benchmark: $KAVRIN"
echo "baselines built with $CC; work directory $WORK; $(nproc 2>/dev/null || echo '?') cores"

# --- the databases ---------------------------------------------------------------------------
mkdir -p "$WORK/big" "$WORK/small" "$WORK/lf" "$WORK/max" "$WORK/tabcr" "$WORK/kanji" "$WORK/zero"
"$RUNSTAT" "$WORK/gen.report" "$GENERATE" --records "$RECORDS" --seed 1993 "$WORK/big/LIST.ARC"
[[ $(field "$WORK/gen.report" 3) == 0 ]] || fail "make_list_arc failed"
"$GENERATE" --records "$RECORDS" --seed 1993 --line-feeds 100 "$WORK/lf/LIST.ARC" || fail "make_list_arc failed"
# The ordinary database reshaped: a TAB and a CR in every subject, or subjects of double-byte
# characters (17 kanji; on every other record the last three are full-width blanks). It writes
# a MiB at a time, as make_list_arc does: written in stdio's 4 KiB the file lies in the page cache
# in small pieces, and reading it took three times as long (34 ms against 11 ms for 256 MB).
cat >"$WORK/reshape.c" <<'EOF'
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
  static char r[256];
  static char out[1 << 20];
  setvbuf(stdout, out, _IOFBF, sizeof out);
  unsigned long n = 0;
  int kanji = argc > 1 && strcmp(argv[1], "kanji") == 0;
  while (fread(r, 1, sizeof r, stdin) == sizeof r) {
    if (kanji) {
      for (int k = 0; k < 17; ++k) {
        r[12 + 2 * k] = (char)(0x88 + (n + k) % 8);
        r[13 + 2 * k] = (char)(0x9F + (n * 7 + k) % 90);
      }
      if (n % 2) memcpy(r + 40, "\x81\x40\x81\x40\x81\x40", 6);
    } else {
      r[14] = '\t';
      r[30] = '\r';
    }
    ++n;
    if (fwrite(r, 1, sizeof r, stdout) != sizeof r) return 1;
  }
  return 0;
}
EOF
"$CC" -O2 -o "$WORK/reshape" "$WORK/reshape.c" || fail "cannot build the reshaper with $CC"
"$WORK/reshape" tabcr <"$WORK/big/LIST.ARC" >"$WORK/tabcr/LIST.ARC" || fail "reshape failed"
"$WORK/reshape" kanji <"$WORK/big/LIST.ARC" >"$WORK/kanji/LIST.ARC" || fail "reshape failed"
truncate -s $((RECORDS * 256)) "$WORK/zero/LIST.ARC"
# The kinds of record that the screen draws otherwise than plain text, on --kind-records records
# each, and the ordinary records of as many: k00 to k1f and k7f hold that byte right after every
# subject's text, kctl nothing but control bytes, kmix the awkward mix.
BYTE_KINDS=()
for byte in $(seq 0 31) 127; do BYTE_KINDS+=("k$(printf '%02x' "$byte")"); done
KIND_KINDS=(kbase "${BYTE_KINDS[@]}" kctl kmix)
for db in "${KIND_KINDS[@]}"; do
  mkdir -p "$WORK/$db"
  case $db in
    kbase) kind=() ;;
    kctl) kind=(--control-only) ;;
    kmix) kind=(--mix) ;;
    *) kind=(--control-byte "0x${db#k}") ;;
  esac
  "$GENERATE" --records "$KIND_RECORDS" --seed 1993 "${kind[@]}" "$WORK/$db/LIST.ARC" || fail "make_list_arc failed ($db)"
done
"$GENERATE" --records 1000 --seed 1993 "$WORK/small/LIST.ARC" || fail "make_list_arc failed"
# The largest database is sparse (records of zero bytes), so that it costs neither 2 GiB of disk
# nor the time to write them; the run reads and lists all of it all the same.
truncate -s $((BIG_RECORDS * 256)) "$WORK/max/LIST.ARC"
BYTES=$(wc -c <"$WORK/big/LIST.ARC")
printf '\ngenerated %d records (%d bytes) in %.3f s, and as many with line feeds\n' "$RECORDS" "$BYTES" \
  "$(field "$WORK/gen.report" 1)"
for db in big lf tabcr kanji "${KIND_KINDS[@]}"; do cat "$WORK/$db/LIST.ARC"; done >/dev/null  # every contender reads from the page cache
TERMINAL_KINDS=(big lf tabcr kanji zero "${KIND_KINDS[@]}")

# --- the check: the plain conversion does kavrin's work -------------------------------------
for db in "${TERMINAL_KINDS[@]}"; do
  "$PLAIN" "$WORK/$db/LIST.ARC" "$WORK/$db/PLAIN.TXT" >"$WORK/$db/plain.out" || fail "plain_convert failed"
  kavrin_in "$WORK/$db" "$WORK/check.report" "$WORK/$db/kavrin.out"
  [[ $(field "$WORK/check.report" 3) == 0 ]] || fail "kavrin ended with status $(field "$WORK/check.report" 3)"
  same_listing "$WORK/$db/OUT.TXT" "$WORK/$db/PLAIN.TXT" ||
    fail "the listings of kavrin and of plain_convert differ ($db): $(cmp "$WORK/$db/OUT.TXT" "$WORK/$db/PLAIN.TXT" 2>&1)"
  # kavrin's redirected output: the banner, the prompt and its echoed name (up to the first
  # OUT.TXT and its two line ends), the record loop's bytes, then the closing texts.
  PLAIN_OUT=$(wc -c <"$WORK/$db/plain.out")
  KAVRIN_OUT=$(wc -c <"$WORK/$db/kavrin.out")
  PREFIX=$(LC_ALL=C grep -obUa -m 1 'OUT\.TXT' "$WORK/$db/kavrin.out" | head -n 1 | cut -d: -f1)
  [[ -n $PREFIX ]] || fail "kavrin's redirected output does not echo the name ($db)"
  PREFIX=$((PREFIX + 11))
  tail -c +$((PREFIX + 1)) "$WORK/$db/kavrin.out" | head -c "$PLAIN_OUT" | cmp -s - "$WORK/$db/plain.out" ||
    fail "kavrin's redirected output does not hold plain_convert's progress bytes ($db)"
  printf '    %-5s listing %d bytes, the same; standard output %d bytes against %d: %d before the records, %d after\n' \
    "$db" "$(wc -c <"$WORK/$db/OUT.TXT")" "$KAVRIN_OUT" "$PLAIN_OUT" "$PREFIX" $((KAVRIN_OUT - PREFIX - PLAIN_OUT))
  rm -f "$WORK/$db/kavrin.out" "$WORK/$db/plain.out"
  [[ $db == big ]] && { LISTING_BYTES=$(wc -c <"$WORK/big/OUT.TXT"); STDOUT_BYTES=$KAVRIN_OUT; }
done

# The printer in text mode gets the disk file's bytes, as no record of these holds a CR.
printer_in "$WORK/check.report" "|cat > '$WORK/big/PRINTED.TXT'"
[[ $(field "$WORK/check.report" 3) == 0 ]] || fail "kavrin to the printer ended with status $(field "$WORK/check.report" 3)"
same_listing "$WORK/big/PRINTED.TXT" "$WORK/big/PLAIN.TXT" ||
  fail "the printed listing differs from plain_convert's: $(cmp "$WORK/big/PRINTED.TXT" "$WORK/big/PLAIN.TXT" 2>&1)"
rm -f "$WORK/big/PRINTED.TXT"
printf '    the listing through the printer command is the same\n'

# --- (a) conversion against the baselines, round by round ------------------------------------
# The runs of one round, each called by its name from ROUNDS_OF.
# shellcheck disable=SC2317
run_kavrin() {
  kavrin_in "$WORK/big" "$WORK/a.report"
  timed kavrin "$WORK/a.report"
  same_listing "$WORK/big/OUT.TXT" "$WORK/big/PLAIN.TXT" || fail "kavrin's listing differs from plain_convert's"
}
# shellcheck disable=SC2317
run_printer() {
  printer_in "$WORK/a.report" "|cat > /dev/null"
  timed printer "$WORK/a.report"
}
# shellcheck disable=SC2317
run_printed() {
  rm -f "$WORK/big/PRINTED.TXT"
  printer_in "$WORK/a.report" "$WORK/big/PRINTED.TXT"
  timed printed "$WORK/a.report"
}
# shellcheck disable=SC2317
run_console() {
  (cd "$WORK/big" && printf 'CONS:\r' | "${DETACH[@]}" "$RUNSTAT" "$WORK/a.report" "$KAVRIN" >/dev/null) ||
    fail "the run meter failed for CONS:"
  timed console "$WORK/a.report"
}
# CONS: onto a standard output that is a new file, and the disk run with its standard output a
# new file too; the file is made before the run, and removed after it, outside the time.
# shellcheck disable=SC2317
run_console_file() {
  rm -f "$WORK/big/STDOUT.TXT"
  (cd "$WORK/big" && printf 'CONS:\r' | "${DETACH[@]}" "$RUNSTAT" "$WORK/a.report" "$KAVRIN" >"$WORK/big/STDOUT.TXT") ||
    fail "the run meter failed for CONS: onto a file"
  timed console_file "$WORK/a.report"
  rm -f "$WORK/big/STDOUT.TXT"
}
# shellcheck disable=SC2317
run_kavrin_file() {
  rm -f "$WORK/big/STDOUT.TXT"
  kavrin_in "$WORK/big" "$WORK/a.report" "$WORK/big/STDOUT.TXT"
  timed kavrin_file "$WORK/a.report"
  rm -f "$WORK/big/STDOUT.TXT"
}
# shellcheck disable=SC2317
run_fifo() {
  rm -f "$WORK/big/FIFO.TXT"
  mkfifo "$WORK/big/FIFO.TXT" || fail "cannot make a FIFO in $WORK/big"
  cat "$WORK/big/FIFO.TXT" >/dev/null &
  local reader=$!
  (cd "$WORK/big" && printf 'FIFO.TXT\r' | "${DETACH[@]}" "$RUNSTAT" "$WORK/a.report" "$KAVRIN" >/dev/null) ||
    fail "the run meter failed for the FIFO"
  wait "$reader" || fail "the FIFO's reader failed"
  rm -f "$WORK/big/FIFO.TXT"
  timed fifo "$WORK/a.report"
}
# shellcheck disable=SC2317
run_plain() {
  rm -f "$WORK/big/ROUND.TXT"
  "${DETACH[@]}" "$RUNSTAT" "$WORK/a.report" "$PLAIN" "$WORK/big/LIST.ARC" "$WORK/big/ROUND.TXT" >/dev/null
  timed plain "$WORK/a.report"
  same_listing "$WORK/big/ROUND.TXT" "$WORK/big/PLAIN.TXT" || fail "plain_convert's listing changed between runs"
}
# shellcheck disable=SC2317
run_reserving() {
  rm -f "$WORK/big/ROUND.TXT"
  "${DETACH[@]}" "$RUNSTAT" "$WORK/a.report" "$PLAIN" --reserve "$WORK/big/LIST.ARC" "$WORK/big/ROUND.TXT" >/dev/null
  timed reserving "$WORK/a.report"
  same_listing "$WORK/big/ROUND.TXT" "$WORK/big/PLAIN.TXT" || fail "plain_convert --reserve lists other bytes"
}
# shellcheck disable=SC2317
run_pure_io() {
  rm -f "$WORK/big/PURE.TXT"
  "${DETACH[@]}" "$RUNSTAT" "$WORK/a.report" "$PURE_IO" "$WORK/big/LIST.ARC" "$WORK/big/PURE.TXT" \
    "$LISTING_BYTES" "$STDOUT_BYTES" >/dev/null
  timed pure_io "$WORK/a.report"
}
# shellcheck disable=SC2317
run_cp() {
  rm -f "$WORK/big/COPY.ARC"
  "${DETACH[@]}" "$RUNSTAT" "$WORK/a.report" cp "$WORK/big/LIST.ARC" "$WORK/big/COPY.ARC"
  timed cp "$WORK/a.report"
}
# Every contender writes a new file, as kavrin does: replacing one costs the file system more.
ROUNDS_OF=(kavrin printer printed console console_file kavrin_file fifo plain reserving pure_io cp)
for _ in $(seq 1 "$ROUNDS"); do
  for name in "${ROUNDS_OF[@]}"; do "run_$name"; done
done
rm -f "$WORK/big/COPY.ARC" "$WORK/big/PURE.TXT" "$WORK/big/ROUND.TXT" "$WORK/big/PRINTED.TXT"
echo
echo "(a) $RECORDS records, standard input and output redirected, $ROUNDS interleaved rounds"
report kavrin "kavrin"
report printer "kavrin to |cat > /dev/null"
report printed "kavrin to LPT1: as a file"
report console "kavrin to CONS: (stdout null)"
report console_file "kavrin to CONS: (stdout a file)"
report kavrin_file "kavrin, stdout a file"
report fifo "kavrin to a FIFO with a reader"
report plain "plain C conversion"
report reserving "the same, space set aside"
report pure_io "pure I/O of the same bytes"
report cp "cp of LIST.ARC"
compare kavrin plain "kavrin / plain C conversion (medians) =" 1.0
compare kavrin reserving "kavrin / the same, space set aside =" 1.0
compare kavrin pure_io "kavrin / pure I/O (medians) =" 1.5
compare kavrin cp "kavrin / cp (medians) =" 2
compare printer kavrin "LPT1: |cat > /dev/null / disk file =" 1.2
compare printed kavrin "LPT1: to a file path / disk file =" 1.2
compare console kavrin "CONS: on redirected output / disk file =" 1.2
compare console_file kavrin "CONS: onto a file / disk file =" 1.2
printf '    %-44s %s   (measured; no aim)\n' "CONS: onto a file / disk, stdout a file =" \
  "$(ratio "$(median_of console_file)" "$(median_of kavrin_file)")"
compare fifo kavrin "a FIFO with a reader / disk file =" 1.2

# --- (b) peak memory -------------------------------------------------------------------------
kavrin_in "$WORK/small" "$WORK/b-small.report"
timed small "$WORK/b-small.report"
kavrin_in "$WORK/max" "$WORK/b-max.report"
timed max "$WORK/b-max.report"
MAX_LINES=$(wc -l <"$WORK/max/OUT.TXT")
((MAX_LINES == BIG_RECORDS + 5)) || fail "the listing of $BIG_RECORDS records has $MAX_LINES lines"
rm -f "$WORK/max/OUT.TXT"
SMALL_RSS=$(field "$WORK/b-small.report" 2)
MAX_RSS=$(field "$WORK/b-max.report" 2)
echo
echo "(b) peak memory (max RSS) of the conversion"
echo "    1000 records:    $SMALL_RSS KB"
printf '    %d records: %s KB (a sparse database of zero records, converted in %.3f s)\n' "$BIG_RECORDS" "$MAX_RSS" \
  "$(median_of max)"
judge "$(ratio "$MAX_RSS" "$SMALL_RSS")" 1.10
missed_as "peak memory flat" "$(ratio "$MAX_RSS" "$SMALL_RSS")"
echo "    ratio = $(ratio "$MAX_RSS" "$SMALL_RSS")   flat: $VERDICT"
LARGER_MIB=$(awk -v a="$SMALL_RSS" -v b="$MAX_RSS" 'BEGIN { printf "%.2f", (a > b ? a : b) / 1024 }')
judge "$LARGER_MIB" 2.5
missed_as "peak memory in MiB" "$LARGER_MIB"
echo "    the larger in MiB = $LARGER_MIB   $VERDICT"

# --- (c) in a terminal -----------------------------------------------------------------------
show_pane() { tmux -L "$SOCKET" capture-pane -p 2>/dev/null | sed -e '/^ *$/d' -e 's/^/    | /' || true; }
HAVE_TMUX=0
if command -v tmux >/dev/null; then
  HAVE_TMUX=1
  export TERM=${TERM:-xterm-256color}
  [[ $TERM == dumb ]] && export TERM=xterm-256color
fi
echo
if ((!HAVE_TMUX)); then
  echo "(c) skipped: tmux is not installed"
else
  # One pane of 80x25 runs the conversions round by round, each kind in turn: standard output to
  # /dev/null, then on the terminal, for every database; the script waits for the file written last.
  cat >"$WORK/in_terminal.sh" <<EOF
for run in $(seq -s " " 1 "$ROUNDS"); do
  for db in ${TERMINAL_KINDS[*]}; do
    cd '$WORK'/\$db
    rm -f OUT.TXT
    printf 'OUT.TXT\r' | '$RUNSTAT' '$WORK'/c-\$db-null.\$run '$KAVRIN' >/dev/null
    cmp -s -n 2 OUT.TXT PLAIN.TXT && cmp -s -i 38 OUT.TXT PLAIN.TXT && echo same >'$WORK'/c-\$db-null.\$run.same
    clear
    rm -f OUT.TXT
    printf 'OUT.TXT\r' | '$RUNSTAT' '$WORK'/c-\$db-tty.\$run '$KAVRIN'
    cmp -s -n 2 OUT.TXT PLAIN.TXT && cmp -s -i 38 OUT.TXT PLAIN.TXT && echo same >'$WORK'/c-\$db-tty.\$run.same
  done
done
echo done >'$WORK/c.finished'
EOF
  tmux -L "$SOCKET" -f /dev/null new-session -d -x 80 -y 25 "sh '$WORK/in_terminal.sh'; sleep 600"
  for ((waited = 0; waited < 4800; ++waited)); do
    [[ -f $WORK/c.finished ]] && break
    sleep 0.5
  done
  if [[ ! -f $WORK/c.finished ]]; then
    show_pane >&2
    fail "the runs in the terminal did not finish within 40 minutes"
  fi
  for run in $(seq 1 "$ROUNDS"); do
    for kind in "${TERMINAL_KINDS[@]/%/-tty}" "${TERMINAL_KINDS[@]/%/-null}"; do
      report=$WORK/c-$kind.$run
      [[ -f $report ]] || fail "the terminal run ($kind, round $run) left no report"
      [[ -f $report.same ]] || { show_pane >&2; fail "the listing of the terminal run ($kind, round $run) is not the plain one"; }
      timed "$kind" "$report"
    done
  done
  echo "(c) $RECORDS records in tmux 80x25, the name from a pipe, $ROUNDS interleaved rounds"
  declare -A KIND_NAME=([big]="ordinary records" [lf]="an LF in every record, which scrolls the screen"
    [tabcr]="a TAB and a CR in every record" [kanji]="subjects of double-byte characters" [zero]="zero records")
  for kind in big lf tabcr kanji zero; do
    echo "    ${KIND_NAME[$kind]}:"
    report "$kind-tty" "screen on the terminal"
    report "$kind-null" "standard output to /dev/null"
    compare "$kind-tty" "$kind-null" "terminal / redirected (medians) =" 1.1 "${KIND_NAME[$kind]}, terminal / redirected"
    [[ $kind == big ]] ||
      compare "$kind-null" big-null "redirected / ordinary records redirected =" 1.5 "${KIND_NAME[$kind]}, redirected / ordinary"
  done
  echo "    $KIND_RECORDS records of each kind (medians; min to max of the rounds in parentheses):"
  printf '    %-22s %-28s %-28s %-16s %s\n' kind "screen on the terminal" "standard output /dev/null" \
    "terminal/redir." "redirected/ordinary"
  # spread NAME: the median in ms and the range of the rounds.
  spread() {
    # shellcheck disable=SC2086
    printf '%.1f ms (%.1f-%.1f)' "$(awk -v s="$(median_of "$1")" 'BEGIN { print s * 1000 }')" \
      "$(awk -v s="$(least_of "$1")" 'BEGIN { print s * 1000 }')" \
      "$(printf '%s\n' ${TIMES[$1]} | sort -g | tail -n 1 | awk '{ print $1 * 1000 }')"
  }
  for kind in "${KIND_KINDS[@]}"; do
    case $kind in
      kbase) label="ordinary records" ;;
      kctl) label="only control bytes" ;;
      kmix) label="the awkward mix" ;;
      *) label="${kind#k}h in every record" ;;
    esac
    on_terminal=$(ratio "$(median_of "$kind-tty")" "$(median_of "$kind-null")")
    judge "$on_terminal" 1.1
    missed_as "$label, terminal / redirected" "$on_terminal"
    terminal_verdict=${VERDICT%% *}
    redirected=$(ratio "$(median_of "$kind-null")" "$(median_of kbase-null)")
    judge "$redirected" 1.5
    missed_as "$label, redirected / ordinary" "$redirected"
    printf '    %-22s %-28s %-28s %-16s %s\n' "$label" "$(spread "$kind-tty")" "$(spread "$kind-null")" \
      "$on_terminal $terminal_verdict" "$redirected ${VERDICT%% *}"
  done
  echo "    (aims: terminal / redirected <= 1.1, redirected / ordinary records <= 1.5)"
  echo "    the terminal at the end:"
  show_pane | tail -n 6
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
fi

# --- (d) start-up ----------------------------------------------------------------------------
# A run whose standard input ends at the name prompt: start-up, the banner, the presence test, the
# prompt, and the ending that the end of the input makes. pure_io started without arguments (a C
# program that only says how it is used) shows what starting any program costs here.
STARTS=21
(cd "$WORK/small" && : | "${DETACH[@]}" "$KAVRIN" >"$WORK/start.out" 2>/dev/null) || true
LC_ALL=C grep -q $'\x83\x8A\x83\x58\x83\x67\x82\xF0' "$WORK/start.out" || fail "kavrin did not reach the name prompt"
for run in $(seq 1 "$STARTS"); do
  (cd "$WORK/small" && : | "${DETACH[@]}" "$RUNSTAT" "$WORK/d.report" "$KAVRIN" >/dev/null 2>&1) || fail "the run meter failed"
  TIMES[start]+=" $(field "$WORK/d.report" 1)"
  START_RSS=$(field "$WORK/d.report" 2)
  "${DETACH[@]}" "$RUNSTAT" "$WORK/d.report" "$PURE_IO" >/dev/null 2>&1 || fail "the run meter failed"
  TIMES[start-c]+=" $(field "$WORK/d.report" 1)"
done
echo
printf '(d) start-up to the name prompt and out, %d runs each: kavrin median %.2f ms (min %.2f ms), max RSS %s KB;\n' \
  "$STARTS" "$(awk -v s="$(median_of start)" 'BEGIN { print s * 1000 }')" \
  "$(awk -v s="$(least_of start)" 'BEGIN { print s * 1000 }')" "$START_RSS"
printf '    a C program that only prints its usage: median %.2f ms   (measured; no aim)\n' \
  "$(awk -v s="$(median_of start-c)" 'BEGIN { print s * 1000 }')"
# hyperfine starts each program itself (-N, no shell between), standard input /dev/null, so kavrin
# meets the end of its input at the prompt as above; hyperfine runs in a session of its own, so
# that neither has a terminal to set up.
if command -v hyperfine >/dev/null; then
  (cd "$WORK/small" && "${DETACH[@]}" hyperfine -N -i -w 30 -r 500 --export-json "$WORK/d.json" /bin/true "$KAVRIN" \
    >/dev/null 2>&1) || fail "hyperfine failed"
  # The medians and minimums, in seconds, of /bin/true and then kavrin.
  read -r TRUE_MEDIAN KAVRIN_MEDIAN < <(grep -o '"median": *[0-9.e-]*' "$WORK/d.json" | awk '{ printf "%s ", $2 } END { print "" }')
  read -r TRUE_MIN KAVRIN_MIN < <(grep -o '"min": *[0-9.e-]*' "$WORK/d.json" | awk '{ printf "%s ", $2 } END { print "" }')
  judge "$(ratio "$KAVRIN_MEDIAN" "$TRUE_MEDIAN")" 1.4
  missed_as "start-up / /bin/true" "$(ratio "$KAVRIN_MEDIAN" "$TRUE_MEDIAN")"
  printf '    hyperfine -N, 500 runs each: kavrin median %.2f ms (min %.2f), /bin/true %.2f ms (min %.2f): %s   %s\n' \
    "$(awk -v s="$KAVRIN_MEDIAN" 'BEGIN { print s * 1000 }')" "$(awk -v s="$KAVRIN_MIN" 'BEGIN { print s * 1000 }')" \
    "$(awk -v s="$TRUE_MEDIAN" 'BEGIN { print s * 1000 }')" "$(awk -v s="$TRUE_MIN" 'BEGIN { print s * 1000 }')" \
    "$(ratio "$KAVRIN_MEDIAN" "$TRUE_MEDIAN")" "$VERDICT"
else
  echo "    against /bin/true: skipped, hyperfine is not installed"
fi

# --- (e) instructions per record -------------------------------------------------------------
echo
# instructions COMMAND...: the user-space instructions COMMAND ran (perf stat), or nothing.
instructions() { perf stat -x, -e instructions:u -- "$@" 2>&1 >/dev/null | awk -F, '$3 ~ /^instructions/ && $1 ~ /^[0-9]+$/ { print $1 }'; }
# simulated COMMAND...: the instructions COMMAND ran under callgrind, which counts them without
# the hardware's counters (the few of the dynamic loader and start-up included).
simulated() {
  "${DETACH[@]}" valgrind --tool=callgrind --callgrind-out-file=/dev/null -- "$@" 2>&1 >/dev/null |
    awk '/Collected :/ { print $4 }'
}
# judge_instructions RECORDS: the counts per record, judged against both aims.
judge_instructions() {
  local ours=$((KAVRIN_INSTRUCTIONS / $1)) theirs=$((PLAIN_INSTRUCTIONS / $1))
  echo "    kavrin $ours, the plain C conversion $theirs"
  judge "$theirs" 250
  missed_as "the plain C conversion's instructions per record" "$theirs"
  echo "    the plain C conversion's own count: $VERDICT"
  judge "$ours" 240
  missed_as "kavrin's instructions per record" "$ours"
  echo "    kavrin's own count: $VERDICT"
  judge "$(ratio "$ours" "$theirs")" 1.35
  missed_as "kavrin / plain C conversion, instructions" "$(ratio "$ours" "$theirs")"
  echo "    kavrin / plain C conversion = $(ratio "$ours" "$theirs")   $VERDICT"
}
CALLGRIND_RECORDS=100000
if ! command -v perf >/dev/null || [[ -z $(instructions true) ]]; then
  why="perf is not installed (Debian: linux-perf)"
  command -v perf >/dev/null && why="this machine's perf has no hardware counters"
  if command -v valgrind >/dev/null; then
    mkdir -p "$WORK/count"
    "$GENERATE" --records "$CALLGRIND_RECORDS" --seed 1993 "$WORK/count/LIST.ARC" || fail "make_list_arc failed"
    KAVRIN_INSTRUCTIONS=$(cd "$WORK/count" && printf 'OUT.TXT\r' | simulated "$KAVRIN")
    PLAIN_INSTRUCTIONS=$(simulated "$PLAIN" "$WORK/count/LIST.ARC" "$WORK/count/PLAIN.TXT")
    [[ -n $KAVRIN_INSTRUCTIONS && -n $PLAIN_INSTRUCTIONS ]] || fail "callgrind counted no instructions"
    echo "(e) user-space instructions per record, $CALLGRIND_RECORDS records redirected, counted by valgrind's callgrind"
    echo "    ($why):"
    judge_instructions "$CALLGRIND_RECORDS"
  else
    echo "(e) instructions per record: skipped, $why, and valgrind is not installed"
  fi
else
  KAVRIN_INSTRUCTIONS=$(cd "$WORK/big" && rm -f OUT.TXT && printf 'OUT.TXT\r' | instructions "${DETACH[@]}" "$KAVRIN")
  PLAIN_INSTRUCTIONS=$(instructions "$PLAIN" "$WORK/big/LIST.ARC" "$WORK/big/ROUND.TXT")
  echo "(e) user-space instructions per record (perf stat), $RECORDS records redirected:"
  judge_instructions "$RECORDS"
fi

# --- (f) wake-ups while idle -----------------------------------------------------------------
echo
# switches PID: the context switches of every thread of PID so far.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^(non)?voluntary_ctxt_switches/ { n += $2 } END { print n + 0 }'; }
# wakeups PID: context switches a second over two seconds.
wakeups() {
  local before after
  before=$(switches "$1")
  sleep 2
  after=$(switches "$1")
  [[ -d /proc/$1 ]] || fail "kavrin ended while it was being watched"
  awk -v a="$after" -v b="$before" 'BEGIN { printf "%.1f", (a - b) / 2 }'
}
# started_in_tmux COMMAND: starts a tmux pane running the shell command COMMAND, which writes
# kavrin's process id to $WORK/idle.pid; kavrin's process id once it has run a second.
started_in_tmux() {
  rm -f "$WORK/idle.pid"
  tmux -L "$SOCKET" -f /dev/null new-session -d -x 80 -y 25 "$1"
  for ((waited = 0; waited < 50; ++waited)); do
    [[ -s $WORK/idle.pid ]] && break
    sleep 0.1
  done
  [[ -s $WORK/idle.pid ]] || fail "kavrin did not start in the terminal"
  sleep 1  # waiting by then
  cat "$WORK/idle.pid"
}
if ((!HAVE_TMUX)) || [[ ! -d /proc/self/task ]]; then
  echo "(f) wake-ups when idle: skipped, it needs tmux and /proc"
else
  PID=$(started_in_tmux "cd '$WORK/small' && echo \$\$ >'$WORK/idle.pid' && exec '$KAVRIN'")
  AT_PROMPT=$(wakeups "$PID")
  tmux -L "$SOCKET" send-keys C-c
  sleep 0.5
  show_pane | grep -q '\*Break\*' || { show_pane >&2; fail "Ctrl-C at the prompt did not show *Break*"; }
  AT_KEY=$(wakeups "$PID")
  tmux -L "$SOCKET" send-keys x
  for ((waited = 0; waited < 50; ++waited)); do
    [[ -d /proc/$PID ]] || break
    sleep 0.1
  done
  [[ ! -d /proc/$PID ]] || fail "kavrin did not end after the key at the key prompt"
  echo "(f) wake-ups a second while idle in tmux (context switches over 2 s)"
  judge "$AT_PROMPT" 0
  missed_as "wake-ups at the name prompt" "$AT_PROMPT"
  echo "    at the name prompt: $AT_PROMPT   $VERDICT"
  judge "$AT_KEY" 0
  missed_as "wake-ups at the key prompt" "$AT_KEY"
  echo "    at the key prompt:  $AT_KEY   $VERDICT"
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  # waiting_in DIR INPUT: the wake-ups of kavrin in tmux, in DIR, its standard input the output of
  # the shell command INPUT, once it has waited a second; the pane then goes.
  waiting_in() {
    wakeups "$(started_in_tmux "cd '$1' && $2 | sh -c 'echo \$\$ >\"$WORK/idle.pid\"; exec \"$KAVRIN\"'")"
    tmux -L "$SOCKET" kill-server 2>/dev/null || true
  }
  # A standard input that gives no name: kavrin waits for it and for the terminal's keys.
  AT_PIPE=$(waiting_in "$WORK/small" "sleep 600")
  judge "$AT_PIPE" 0
  missed_as "wake-ups for a silent pipe" "$AT_PIPE"
  echo "    for a silent pipe:  $AT_PIPE   $VERDICT"
  # A FIFO whose only reader is this script, which reads nothing: the listing fills it and kavrin
  # waits for it to take more (and for the STOP key) until the device's timeout.
  mkfifo "$WORK/big/WAIT.TXT" || fail "cannot make a FIFO in $WORK/big"
  exec 7<>"$WORK/big/WAIT.TXT"
  AT_DEVICE=$(waiting_in "$WORK/big" "printf 'WAIT.TXT\\r'")
  exec 7<&-
  rm -f "$WORK/big/WAIT.TXT"
  judge "$AT_DEVICE" 0
  missed_as "wake-ups for a device" "$AT_DEVICE"
  echo "    for a device:       $AT_DEVICE   $VERDICT"
fi

# --- micro-benchmarks ------------------------------------------------------------------------
if ((MICRO)) && grep -q '^KAVRIN_BENCH:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  shopt -s nullglob
  for source in "$ROOT"/bench/*.cpp; do
    name=$(basename "$source" .cpp)
    cmake --build "$BUILD" --target "$name" >/dev/null || fail "the benchmark $name does not build"
    echo
    echo "micro-benchmark $name"
    "$BUILD/$name" 2>/dev/null | sed 's/^/    /'
  done
fi

echo
if ((${#MISSES[@]})); then
  echo "aims missed: ${#MISSES[@]}"
  printf '    %s\n' "${MISSES[@]}"
else
  echo "every aim met"
fi
if ((STRICT && MISSED)); then exit 3; fi
exit 0

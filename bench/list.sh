#!/usr/bin/env bash
# Times "blurber --list" against the C floor (bench/list_floor.c: open each
# archive, read its end, find desc.sdi's record and inflate at most 64 KiB)
# over file areas of 2,000 and 20,000 archives of 10 KB, warm, and counts
# the system calls each makes an archive.
#
#   bench/list.sh [ROUNDS] [SCRATCH_DIR]
#
# Builds blurber (Release) and the floor, and makes the areas in
# SCRATCH_DIR (default: a new directory under /tmp, removed at the end).
# Each round runs both, in alternating order; each figure is the median
# over ROUNDS rounds (default 9) with its spread [minimum-maximum], and the
# ratio is that of the medians.  BENCH_BLURBER=PATH times that blurber
# instead (an older build, say).
#
# Target: blurber --list / floor <= 2 at 2,000 and at 20,000 archives.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip strace bc
source bench/timing.sh

rounds=${1:-9}
if [ -n "${2:-}" ]; then scratch=$2; mkdir -p "$scratch"; else
  scratch=$(mktemp -d /tmp/blurber-bench-XXXXXX); trap 'rm -rf "$scratch"' EXIT; fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target blurber >/dev/null
blurber=${BENCH_BLURBER:-$PWD/build-bench/bin/blurber}
floor=$scratch/list_floor
cc -O2 -Wall -o "$floor" bench/list_floor.c -lz
unset COMSPEC

# make_area N: N archives of 10 KB in area-N, desc.sdi deflated last.
make_area() {
  local dir=$scratch/area-$1
  [ -d "$dir" ] && return
  mkdir -p "$dir"
  (cd "$dir" && head -c 10240 /dev/urandom > data.bin &&
   printf 'A description of this archive, as a sysop wrote it, deflated\r\n' > desc.sdi &&
   zip -q -9 base.zip data.bin desc.sdi && rm data.bin desc.sdi &&
   for i in $(seq -f %05g 1 "$1"); do cp base.zip "A$i.zip"; done && rm base.zip)
}

# syscalls DIR COMMAND: system calls an archive, over the area in DIR.
syscalls() {
  local n
  (cd "$1" && strace -f -c -o "$scratch/strace.txt" "${@:2}" >/dev/null 2>&1)
  n=$(awk '$NF == "total" {print $4}' "$scratch/strace.txt")
  echo "scale=1; $n / $(find "$1" -name '*.zip' | wc -l)" | bc
}

for count in 2000 20000; do
  make_area "$count"
  area=$scratch/area-$count
  cd "$area"
  "$blurber" --list >/dev/null; "$floor" >/dev/null   # warm
  cmp <("$blurber" --list) <("$floor") >/dev/null ||
    echo "note: the floor's lines differ from blurber's" >&2
  rm -f "$scratch"/*.times
  for round in $(seq "$rounds"); do
    if (( round % 2 )); then order="floor blurber"; else order="blurber floor"; fi
    for which in $order; do
      if [ "$which" = floor ]; then
        now t; "$floor" >/dev/null; now t2; echo $(( t2 - t )) >> "$scratch/floor.times"
      else
        now t; "$blurber" --list >/dev/null; now t2; echo $(( t2 - t )) >> "$scratch/list.times"
      fi
    done
  done
  read -r lm lmin lmax < <(stats "$scratch/list.times")
  read -r fm fmin fmax < <(stats "$scratch/floor.times")
  ms() { echo "scale=1; $1 / 1000000" | bc; }
  printf '%6d archives: blurber --list %s ms [%s-%s], floor %s ms [%s-%s], ratio %s\n' \
    "$count" "$(ms "$lm")" "$(ms "$lmin")" "$(ms "$lmax")" "$(ms "$fm")" "$(ms "$fmin")" \
    "$(ms "$fmax")" "$(echo "scale=2; $lm / $fm" | bc)"
  if [ "$count" = 2000 ]; then
    printf '  system calls an archive: blurber --list %s, floor %s\n' \
      "$(syscalls "$area" "$blurber" --list)" "$(syscalls "$area" "$floor")"
  fi
  cd "$scratch"
done

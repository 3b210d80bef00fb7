#!/usr/bin/env bash
# Times "blurber --from" storing 2,000 new descriptions (archives of 10 KB)
# against what a sysop's script would run instead: eight pkzip processes
# side by side (xargs -P8), each storing one desc.sdi.
#
#   bench/from_jobs.sh [ROUNDS] [SCRATCH_DIR]
#
# Builds blurber and pkzip (Release) if needed and makes the area in
# SCRATCH_DIR (default: a new directory under /tmp, removed at the end).
# Each round works on fresh copies of the area, after a sync, and the two
# go first in turn.  Prints the median over ROUNDS rounds (default 9) with
# the spread [minimum-maximum] of each, the ratio of the medians and the
# median of the round-by-round ratios, and the load average before and
# after, since other work on the machine moves the figures.
#
# Target: blurber --from / xargs -P8 pkzip <= 0.5.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source bench/timing.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip unzip

rounds=${1:-9}
if [ -n "${2:-}" ]; then scratch=$2; mkdir -p "$scratch"; else
  scratch=$(mktemp -d /tmp/blurber-bench-XXXXXX); trap 'rm -rf "$scratch"' EXIT; fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "${JOBS:-4}" --target blurber pkzip >/dev/null
programs=$PWD/build-bench/bin
unset COMSPEC

count=2000
cd "$scratch"
if [ ! -d area ]; then
  make_stored_area "$count"
  # The new descriptions: as a file list, and as one desc.sdi an archive
  # for pkzip, with the pairs xargs hands it.
  (cd area && for f in *.zip; do printf '%-12s New description of %s\n' "$f" "$f"; done) > new.bbs
  mkdir descs
  for f in area/*.zip; do
    f=${f#area/}; mkdir "descs/$f"; printf 'New description of %s' "$f" > "descs/$f/desc.sdi"
    printf '%s %s\n' "$f" "../descs/$f/desc.sdi"
  done > pairs
fi

fresh() { rm -rf work; cp -r area work; sync; }
run_blurber() { (cd work && "$programs/blurber" --from ../new.bbs 2>/dev/null); }
run_xargs() { (cd work && xargs -P8 -n2 "$programs/pkzip" -a -k < ../pairs); }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
rm -f ./*.times
for round in $(seq "$rounds"); do
  order="blurber xargs"
  [ $((round % 2)) -eq 0 ] && order="xargs blurber"
  for which in $order; do
    fresh
    now t; "run_$which"; now t2; echo $(( t2 - t )) >> "$which.times"
    [ "$(unzip -p work/Area0500.zip desc.sdi)" = "New description of Area0500.zip" ]
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

stats() { sort -n "$1" | awk '{a[NR]=$1} END {printf "%.3f s [%.3f-%.3f]", a[(NR+1)/2]/1e9, a[1]/1e9, a[NR]/1e9}'; }
median() { sort -n | awk '{a[NR]=$1} END {print a[(NR+1)/2]}'; }
ratios=$(paste blurber.times xargs.times | awk '{print $1/$2}' | median)
echo "$count archives of 10 KB, every description new (median of $rounds [min-max]), $(nproc) cores:"
echo "  blurber --from:     $(stats blurber.times)"
echo "  xargs -P8 pkzip:    $(stats xargs.times)"
awk -v b="$(median < blurber.times)" -v x="$(median < xargs.times)" -v r="$ratios" \
  'BEGIN {printf "  ratio of medians %.2f, median ratio %.2f (target <= 0.5)\n", b/x, r}'
echo "  load average before: $load_before, after: $load_after"
rm -rf work ./*.times

#!/usr/bin/env bash
# Times "blurber --list" and "blurber --from" on a file area of 1,000
# archives of 10 KB, side by side with the shell loops they replace, in one
# run:
#
#   bench/file_area.sh [ROUNDS] [SCRATCH_DIR]
#
# Builds blurber, pkzip and pkunzip (Release) if needed and makes the area in
# SCRATCH_DIR (default: a new directory under /tmp, removed at the end).  For
# each case it prints the median wall time over ROUNDS rounds (default 3) and
# the ratio; each --from round and each loop round works on a fresh copy of
# the area, which gets a new description for every archive.
#
# Targets:
#   blurber --list / a loop of unzip -p "$f" desc.sdi                <= 2
#   blurber --from / a loop writing desc.sdi and running pkzip -a -k  <= 1.5
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip unzip

rounds=${1:-3}
if [ -n "${2:-}" ]; then scratch=$2; mkdir -p "$scratch"; else
  scratch=$(mktemp -d /tmp/blurber-bench-XXXXXX); trap 'rm -rf "$scratch"' EXIT; fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j 6 --target blurber pkzip pkunzip >/dev/null
programs=$PWD/build-bench/bin
export PATH=$programs:$PATH
unset COMSPEC

cd "$scratch"
if [ ! -d area ]; then
  echo "Making 1,000 archives of 10 KB ..."
  mkdir area
  head -c 10240 /dev/urandom > area/data.bin
  (cd area && zip -q -0 base.zip data.bin && rm data.bin &&
   for i in $(seq -w 1 1000); do cp base.zip "Area$i.zip"; done && rm base.zip)
fi
# The new descriptions, as a file list and as the loop's input.
(cd area && for f in *.zip; do printf '%-12s New description of %s\n' "$f" "$f"; done) > new.bbs

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
fresh() { rm -rf work; cp -r area work; sync; }

rm -f ./*.times
for round in $(seq "$rounds"); do
  cd "$scratch/area"
  t=$(now); for f in *.zip; do unzip -p "$f" desc.sdi || true; done >/dev/null 2>&1; echo $(( $(now) - t )) >> ../unzip.times
  t=$(now); blurber --list >/dev/null; echo $(( $(now) - t )) >> ../list.times
  cd "$scratch"; fresh; cd work
  t=$(now)
  while read -r f text; do printf '%s' "$text" > desc.sdi; pkzip -a -k "$f" desc.sdi; done < ../new.bbs
  rm -f desc.sdi
  echo $(( $(now) - t )) >> ../loop.times
  cd "$scratch"; fresh; cd work
  t=$(now); blurber --from ../new.bbs 2>/dev/null; echo $(( $(now) - t )) >> ../from.times
  [ "$(unzip -p Area0500.zip desc.sdi)" = "New description of Area0500.zip" ]
  cd "$scratch"
done

awk -v r="$rounds" -v u="$(median < unzip.times)" -v l="$(median < list.times)" \
    -v p="$(median < loop.times)" -v f="$(median < from.times)" 'BEGIN {
  printf "1,000 archives of 10 KB (median of %d):\n", r
  printf "  unzip -p loop %.3f s, blurber --list %.3f s: ratio %.2f (target <= 2)\n", u/1e9, l/1e9, l/u
  printf "  pkzip loop %.3f s, blurber --from %.3f s: ratio %.2f (target <= 1.5)\n", p/1e9, f/1e9, f/p }'
rm -rf work ./*.times

#!/usr/bin/env bash
# Times "blurber --list" and "blurber --from" on a file area of 2,000
# archives of 10 KB, side by side in one run with what a sysop would write
# instead: an in-process Python zipfile loop that reads each desc.sdi, a
# shell loop of unzip -p, and a shell loop of pkzip -a -k.
#
#   bench/file_area.sh [ROUNDS] [SCRATCH_DIR]
#
# Builds blurber, pkzip and pkunzip (Release) if needed and makes the area in
# SCRATCH_DIR (default: a new directory under /tmp, removed at the end).  For
# each case it prints the median wall time over ROUNDS rounds (default 3),
# interleaved, and the ratios; each round that writes works on a fresh copy
# of the area.  Peak memory of --list and --from is measured with
# /usr/bin/time.
#
# Targets:
#   blurber --list / the Python loop                              <= 0.5
#   blurber --list / the unzip -p loop                            <= 0.1
#   blurber --from, every description changed / the pkzip loop    <= 0.3
#   blurber --from, none changed / the Python loop                <= 0.5
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
source bench/timing.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip unzip python3 time

rounds=${1:-3}
if [ -n "${2:-}" ]; then scratch=$2; mkdir -p "$scratch"; else
  scratch=$(mktemp -d /tmp/blurber-bench-XXXXXX); trap 'rm -rf "$scratch"' EXIT; fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target blurber pkzip pkunzip >/dev/null
programs=$PWD/build-bench/bin
export PATH=$programs:$PATH
unset COMSPEC

count=2000
cd "$scratch"
if [ ! -d area ]; then
  make_stored_area "$count"
fi
# The new descriptions, as a file list and as the loop's input; and the
# list of the descriptions the area holds.
(cd area && for f in *.zip; do printf '%-12s New description of %s\n' "$f" "$f"; done) > new.bbs
(cd area && blurber --list) > same.bbs
cat > read.py <<'PY'
import glob, zipfile
for name in sorted(glob.glob('*.zip')):
    with zipfile.ZipFile(name) as z:
        try:
            z.read('desc.sdi')
        except KeyError:
            pass
PY

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
fresh() { rm -rf work; cp -r area work; sync; }

rm -f ./*.times
for round in $(seq "$rounds"); do
  cd "$scratch/area"
  now t; python3 ../read.py; now t2; echo $(( t2 - t )) >> ../python.times
  now t; for f in *.zip; do unzip -p "$f" desc.sdi || true; done >/dev/null 2>&1; now t2; echo $(( t2 - t )) >> ../unzip.times
  now t; blurber --list >/dev/null; now t2; echo $(( t2 - t )) >> ../list.times
  now t; blurber --from ../same.bbs 2>/dev/null; now t2; echo $(( t2 - t )) >> ../same.times
  cd "$scratch"; fresh; cd work
  now t
  while read -r f text; do printf '%s' "$text" > desc.sdi; pkzip -a -k "$f" desc.sdi; done < ../new.bbs
  rm -f desc.sdi
  now t2; echo $(( t2 - t )) >> ../loop.times
  cd "$scratch"; fresh; cd work
  now t; blurber --from ../new.bbs 2>/dev/null; now t2; echo $(( t2 - t )) >> ../from.times
  [ "$(unzip -p Area0500.zip desc.sdi)" = "New description of Area0500.zip" ]
  cd "$scratch"
done

cd "$scratch/area"
list_kb=$(/usr/bin/time -f %M blurber --list 2>&1 >/dev/null)
cd "$scratch"; fresh; cd work
from_kb=$(/usr/bin/time -f %M blurber --from ../new.bbs 2>&1 >/dev/null | tail -1)
cd "$scratch"

awk -v r="$rounds" -v n="$count" -v py="$(median < python.times)" -v u="$(median < unzip.times)" \
    -v l="$(median < list.times)" -v s="$(median < same.times)" -v p="$(median < loop.times)" \
    -v f="$(median < from.times)" -v lm="$list_kb" -v fm="$from_kb" 'BEGIN {
  printf "%d archives of 10 KB (median of %d):\n", n, r
  printf "  Python zipfile loop %.3f s, unzip -p loop %.3f s, pkzip loop %.3f s\n", py/1e9, u/1e9, p/1e9
  printf "  blurber --list %.3f s: %.2f of the Python loop (target <= 0.5), %.3f of the unzip loop (<= 0.1)\n", l/1e9, l/py, l/u
  printf "  blurber --from, all changed %.3f s: %.2f of the pkzip loop (target <= 0.3)\n", f/1e9, f/p
  printf "  blurber --from, none changed %.3f s: %.2f of the Python loop (target <= 0.5)\n", s/1e9, s/py
  printf "  peak memory: --list %d KB, --from %d KB\n", lm, fm }'
rm -rf work ./*.times

#!/usr/bin/env bash
# Times pkzip adding desc.sdi to a large archive, side by side with Info-ZIP
# zip doing the same on a copy and with cp of the archive.
#
#   bench/run.sh [ROUNDS] [SCRATCH_DIR]
#
# Builds pkzip (Release) if needed, makes a 400 MB archive of 2,000 stored
# members in SCRATCH_DIR (default: a new directory under /tmp, removed at the
# end; name another file system to measure there), and prints the median
# wall time of each over ROUNDS rounds (default 7) and the ratios pkzip/zip
# and pkzip/cp.  Targets: pkzip/cp <= 1.3, pkzip/zip <= 0.8.
#
# pkzip and zip replace an existing archive, which includes freeing the old
# one's blocks; "cp" copies to a new name, "cp over" onto an existing copy,
# which costs the same freeing.  Every round starts after a sync.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip

rounds=${1:-7}
if [ -n "${2:-}" ]; then scratch=$2; mkdir -p "$scratch"; else
  scratch=$(mktemp -d /tmp/blurber-bench-XXXXXX); trap 'rm -rf "$scratch"' EXIT; fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target pkzip >/dev/null
pkzip=$PWD/build-bench/bin/pkzip

cd "$scratch"
if [ ! -f big.zip ]; then
  echo "Making a 400 MB archive of 2,000 members ..."
  mkdir -p members
  head -c $((200 * 1024 * 2000)) /dev/urandom | split -b $((200 * 1024)) -a 4 -d - members/m
  zip -q -0 -r big.zip members
  rm -rf members
fi
printf 'A description for the benchmark' > desc.sdi

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

: > pkzip.times; : > zip.times; : > cp.times; : > cp-over.times
for round in $(seq "$rounds"); do
  cp big.zip for-pkzip.zip; cp big.zip for-zip.zip; cp big.zip over-cp.zip; rm -f by-cp.zip; sync
  t=$(now); "$pkzip" -a -k for-pkzip.zip desc.sdi; echo $(( $(now) - t )) >> pkzip.times
  sync
  t=$(now); zip -q for-zip.zip desc.sdi; echo $(( $(now) - t )) >> zip.times
  sync
  t=$(now); cp big.zip by-cp.zip; echo $(( $(now) - t )) >> cp.times
  sync
  t=$(now); cp big.zip over-cp.zip; echo $(( $(now) - t )) >> cp-over.times
done
unzip -tq for-pkzip.zip >/dev/null

pk=$(median < pkzip.times); zp=$(median < zip.times); c=$(median < cp.times)
co=$(median < cp-over.times)
awk -v pk="$pk" -v zp="$zp" -v c="$c" -v co="$co" -v r="$rounds" 'BEGIN {
  printf "median of %d rounds: pkzip %.3f s, zip %.3f s, cp %.3f s, cp over %.3f s\n",
         r, pk/1e9, zp/1e9, c/1e9, co/1e9
  printf "pkzip/zip %.2f (target <= 0.8), pkzip/cp %.2f (target <= 1.3), pkzip/cp over %.2f\n",
         pk/zp, pk/c, pk/co }'
rm -f for-pkzip.zip for-zip.zip by-cp.zip over-cp.zip

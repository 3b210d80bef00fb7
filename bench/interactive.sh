#!/usr/bin/env bash
# Times the interactive run on a 400 MB archive (2,000 members) that already
# holds a description, as blurber leaves it: blurber shows it, Enter goes
# on, a new description is typed and stored (its keys read from a file),
# which runs pkunzip and then pkzip through the command interpreter.
# Against it, one pkzip update of the same archive (pkzip -a -k), in
# alternating order.
#
#   bench/interactive.sh [ROUNDS] [SCRATCH_DIR]
#
# Builds blurber, pkzip and pkunzip (Release, JOBS jobs at a time; default
# one per core), or times those in BENCH_PROGRAMS (another build's bin, to
# compare), and makes the archive in SCRATCH_DIR (default: a new directory
# under /tmp, removed at the end);
# between runs the archive's end is put back as it was.  Each figure is
# the median over ROUNDS rounds (default 9), warm, with its spread
# [minimum-maximum]; the ratio is that of the medians, with the median of
# the round-by-round ratios after it.
#
# Target: the interactive run / one pkzip update <= 2.5.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" unzip python3

rounds=${1:-9}
if [ -n "${2:-}" ]; then scratch=$2; mkdir -p "$scratch"; else
  scratch=$(mktemp -d /tmp/blurber-bench-XXXXXX); trap 'rm -rf "$scratch"' EXIT; fi

if [ -n "${BENCH_PROGRAMS:-}" ]; then programs=$(cd "$BENCH_PROGRAMS" && pwd); else
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build-bench -j "${JOBS:-$(nproc)}" --target blurber pkzip pkunzip >/dev/null
  programs=$PWD/build-bench/bin
fi
archives=$PWD/bench/archives.py
source bench/timing.sh
export PATH=$programs:$PATH
unset COMSPEC

cd "$scratch"
printf 'The description it had' > desc.sdi
if [ ! -f BIG.ZIP ]; then
  echo "Making the archive of 400 MB ..."
  python3 "$archives" make BIG.ZIP 2000 $((400 * 1024 * 1024 / 2000))
  pkzip -a -k BIG.ZIP desc.sdi
fi
sha=$(sha256sum < BIG.ZIP)
save_end BIG.ZIP
# Enter on the review, the new description and Enter, Enter to store it.
printf '\rA new description for the benchmark\r\r' > keys

rm -f ./*.times
for round in $(seq "$rounds"); do
  if [ $((round % 2)) = 1 ]; then order="blurber pkzip"; else order="pkzip blurber"; fi
  for tool in $order; do
    printf 'The description it had' > desc.sdi
    sync
    now t
    if [ "$tool" = blurber ]; then blurber BIG < keys > screen; else pkzip -a -k BIG.ZIP desc.sdi; fi
    now t2; echo $(( t2 - t )) >> $tool.times
    if [ "$tool" = blurber ] && [ "$(unzip -p BIG.ZIP desc.sdi)" != "A new description for the benchmark" ]; then
      echo "blurber did not store the description" >&2; exit 1
    fi
    put_back BIG.ZIP
  done
  paste -d' ' <(tail -1 blurber.times) <(tail -1 pkzip.times) | awk '{print $1 / $2}' >> ratio.times
done
[ "$(sha256sum < BIG.ZIP)" = "$sha" ] || { echo "the archive was not put back" >&2; exit 1; }

awk -v b="$(stats blurber.times)" -v p="$(stats pkzip.times)" -v r="$(stats ratio.times)" 'BEGIN {
  split(b, bl, " "); split(p, pk, " "); split(r, ra, " ")
  printf "400 MB interactive %.2f ms [%.2f-%.2f], pkzip %.2f ms [%.2f-%.2f]: %.2f (rounds %.2f [%.2f-%.2f]; target <= 2.5)\n",
         bl[1]/1e6, bl[2]/1e6, bl[3]/1e6, pk[1]/1e6, pk[2]/1e6, pk[3]/1e6, bl[1]/pk[1], ra[1], ra[2], ra[3] }'
rm -f ./*.times saved-end keys screen

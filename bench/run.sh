#!/usr/bin/env bash
# Times pkzip adding desc.sdi to an archive and replacing it, side by side
# with Info-ZIP zip (alone, and followed by a sync of the archive, which is
# what pkzip's durability costs) and with cp of the archive, in one run.
#
#   bench/run.sh [ROUNDS] [SCRATCH_DIR]
#
# Builds pkzip (Release) if needed and makes two archives of the same 2,000
# stored members in SCRATCH_DIR (default: a new directory under /tmp,
# removed at the end; name another file system to measure there): 40 MB and
# 400 MB.  For each size and each case (add, replace) it prints the median
# wall time over ROUNDS rounds (default 5), warm and cold (the archive's
# pages dropped from the page cache first, with dd's nocache flag), and the
# ratios.  Every timing starts after a sync.
#
# Targets, for the 400 MB archive on ext4:
#   pkzip / zip <= 0.1, adding and replacing, warm and cold;
#   pkzip at 400 MB / pkzip at 40 MB <= 1.5.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip unzip

rounds=${1:-5}
if [ -n "${2:-}" ]; then scratch=$2; mkdir -p "$scratch"; else
  scratch=$(mktemp -d /tmp/blurber-bench-XXXXXX); trap 'rm -rf "$scratch"' EXIT; fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target pkzip >/dev/null
pkzip=$PWD/build-bench/bin/pkzip

cd "$scratch"
printf 'A description for the benchmark' > desc.sdi
for size in 40 400; do
  if [ ! -f add-$size.zip ]; then
    echo "Making a $size MB archive of 2,000 members ..."
    rm -rf members; mkdir members
    head -c $((size * 1024 * 1024)) /dev/urandom | split -b $((size * 1024 * 1024 / 2000)) -a 4 -d - members/m
    zip -q -0 -r add-$size.zip members
    rm -rf members
    # The same with desc.sdi as its last member, as blurber leaves it.
    cp add-$size.zip replace-$size.zip
    "$pkzip" -a -k replace-$size.zip desc.sdi
  fi
done

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
drop_cache() { dd if="$1" iflag=nocache count=0 status=none; }

# time_one NAME TEMPERATURE COMMAND...: one timing of COMMAND on a fresh
# copy of the archive in work.zip, appended to NAME.TEMPERATURE.times.
time_one() {
  local name=$1 temperature=$2; shift 2
  cp "$source" work.zip; sync
  [ "$temperature" = cold ] && drop_cache work.zip
  local t; t=$(now); "$@"; echo $(( $(now) - t )) >> "$name.$temperature.times"
}

declare -A result
for size in 40 400; do
  for case in add replace; do
    source=$case-$size.zip
    rm -f ./*.times
    for round in $(seq "$rounds"); do
      for temperature in warm cold; do
        time_one pkzip $temperature "$pkzip" -a -k work.zip desc.sdi
        time_one zip $temperature zip -q work.zip desc.sdi
        time_one zip+sync $temperature sh -c 'zip -q work.zip desc.sdi && sync work.zip'
        rm -f copy.zip; sync
        [ "$temperature" = cold ] && drop_cache "$source"
        t=$(now); cp "$source" copy.zip; echo $(( $(now) - t )) >> cp.$temperature.times
      done
    done
    cp "$source" work.zip; "$pkzip" -a -k work.zip desc.sdi; unzip -tq work.zip >/dev/null
    for temperature in warm cold; do
      for tool in pkzip zip zip+sync cp; do
        result[$size.$case.$temperature.$tool]=$(median < $tool.$temperature.times)
      done
      awk -v s="$size" -v c="$case" -v t="$temperature" -v r="$rounds" \
          -v pk="${result[$size.$case.$temperature.pkzip]}" -v zp="${result[$size.$case.$temperature.zip]}" \
          -v zs="${result[$size.$case.$temperature.zip+sync]}" -v cp="${result[$size.$case.$temperature.cp]}" 'BEGIN {
        printf "%3d MB %-7s %-4s (median of %d): pkzip %.4f s, zip %.3f s, zip+sync %.3f s, cp %.3f s;",
               s, c, t, r, pk/1e9, zp/1e9, zs/1e9, cp/1e9
        printf " pkzip/zip %.3f%s, pkzip/zip+sync %.3f, pkzip/cp %.3f\n",
               pk/zp, (s == 400 ? " (target <= 0.1)" : ""), pk/zs, pk/cp }'
    done
  done
done
for case in add replace; do
  for temperature in warm cold; do
    awk -v c="$case" -v t="$temperature" -v big="${result[400.$case.$temperature.pkzip]}" \
        -v small="${result[40.$case.$temperature.pkzip]}" 'BEGIN {
      printf "pkzip %s %s: 400 MB / 40 MB %.2f (target <= 1.5)\n", c, t, big/small }'
  done
done
rm -f work.zip copy.zip ./*.times

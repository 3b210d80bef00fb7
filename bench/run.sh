#!/usr/bin/env bash
# Times pkzip adding desc.sdi to an archive and replacing it, side by side
# with the floor (bench/floor.cpp: the bare journaled update of the
# archive's end that any safe writer must make), Info-ZIP zip (alone, and
# followed by a sync of the archive) and cp of the archive, in one run; and
# measures pkzip's peak memory.
#
#   bench/run.sh [ROUNDS] [SCRATCH_DIR]
#
# Builds pkzip (Release) and the floor if needed and makes three archives in
# SCRATCH_DIR (default: a new directory under /tmp, removed at the end; name
# another file system to measure there): 40 MB and 400 MB of the same 2,000
# stored members, and one of 70,000 small members.  For each archive and each
# case (add, replace) it prints the median wall time over ROUNDS rounds
# (default 5), warm and cold (the archive's pages dropped from the page cache
# first, with dd's nocache flag), and the ratios.  Every timing starts after
# a sync.
#
# Targets, on ext4:
#   pkzip / floor <= 1.5, adding and replacing, warm and cold, for the
#     400 MB archive and for the one of 70,000 members;
#   pkzip / zip <= 0.1 for the 400 MB archive;
#   pkzip at 400 MB / pkzip at 40 MB <= 1.5;
#   pkzip's peak memory <= twice the central directory + 12 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip unzip time python3

rounds=${1:-5}
if [ -n "${2:-}" ]; then scratch=$2; mkdir -p "$scratch"; else
  scratch=$(mktemp -d /tmp/blurber-bench-XXXXXX); trap 'rm -rf "$scratch"' EXIT; fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target pkzip >/dev/null
pkzip=$PWD/build-bench/bin/pkzip
floor=$PWD/build-bench/floor
[ "$floor" -nt bench/floor.cpp ] || c++ -O2 -o "$floor" bench/floor.cpp -lz

cd "$scratch"
printf 'A description for the benchmark' > desc.sdi
sizes="40 400 many"
for size in $sizes; do
  if [ ! -f add-$size.zip ]; then
    rm -rf members; mkdir members
    if [ "$size" = many ]; then
      echo "Making an archive of 70,000 small members ..."
      (cd members && head -c $((70000 * 40)) /dev/urandom | split -b 40 -a 5 -d - m)
    else
      echo "Making a $size MB archive of 2,000 members ..."
      head -c $((size * 1024 * 1024)) /dev/urandom | split -b $((size * 1024 * 1024 / 2000)) -a 4 -d - members/m
    fi
    zip -q -0 -r add-$size.zip members
    rm -rf members
    # The same with desc.sdi as its last member, as blurber leaves it.
    cp add-$size.zip replace-$size.zip
    "$pkzip" -a -k replace-$size.zip desc.sdi
  fi
done

# The central directory's size, from the end record.
directory_size() {
  python3 -c 'import struct, sys
b = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<I", b, b.rfind(b"PK\5\6") + 12)[0])' "$1"
}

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
for size in $sizes; do
  for case in add replace; do
    source=$case-$size.zip
    rm -f ./*.times
    for round in $(seq "$rounds"); do
      for temperature in warm cold; do
        time_one pkzip $temperature "$pkzip" -a -k work.zip desc.sdi
        time_one floor $temperature "$floor" work.zip desc.sdi
        time_one zip $temperature zip -q work.zip desc.sdi
        time_one zip+sync $temperature sh -c 'zip -q work.zip desc.sdi && sync work.zip'
        rm -f copy.zip; sync
        [ "$temperature" = cold ] && drop_cache "$source"
        t=$(now); cp "$source" copy.zip; echo $(( $(now) - t )) >> cp.$temperature.times
      done
    done
    cp "$source" work.zip; "$pkzip" -a -k work.zip desc.sdi; unzip -tq work.zip >/dev/null
    label=$([ "$size" = many ] && echo "70,000 members" || echo "$size MB")
    for temperature in warm cold; do
      for tool in pkzip floor zip zip+sync cp; do
        result[$size.$case.$temperature.$tool]=$(median < $tool.$temperature.times)
      done
      awk -v s="$label" -v c="$case" -v t="$temperature" -v r="$rounds" \
          -v pk="${result[$size.$case.$temperature.pkzip]}" -v fl="${result[$size.$case.$temperature.floor]}" \
          -v zp="${result[$size.$case.$temperature.zip]}" \
          -v zs="${result[$size.$case.$temperature.zip+sync]}" -v cp="${result[$size.$case.$temperature.cp]}" 'BEGIN {
        printf "%-14s %-7s %-4s (median of %d): pkzip %.4f s, floor %.4f s, zip %.3f s, zip+sync %.3f s, cp %.3f s;",
               s, c, t, r, pk/1e9, fl/1e9, zp/1e9, zs/1e9, cp/1e9
        printf " pkzip/floor %.2f%s, pkzip/zip %.3f%s, pkzip/cp %.3f\n",
               pk/fl, (s != "40 MB" ? " (target <= 1.5)" : ""), pk/zp, (s == "400 MB" ? " (target <= 0.1)" : ""), pk/cp }'
    done
    cp "$source" work.zip
    peak=$(/usr/bin/time -f %M "$pkzip" -a -k work.zip desc.sdi 2>&1 >/dev/null | tail -1)
    directory=$(directory_size "$source")
    awk -v s="$label" -v c="$case" -v p="$peak" -v d="$directory" 'BEGIN {
      printf "%-14s %-7s peak memory %.1f MiB, central directory %.1f MiB (target <= %.1f MiB)\n",
             s, c, p/1024, d/1048576, 2*d/1048576 + 12 }'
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

#!/usr/bin/env bash
# Times pkzip adding desc.sdi to an archive and replacing it, against the
# floor (bench/floor.cpp: the whole journaled update of an archive's end
# that any safe writer must make, from one buffer), at every archive size
# that matters; measures pkzip's peak memory; and times an update beside
# 10,000 other files against the same update alone.
#
#   bench/run.sh [ROUNDS] [SCRATCH_DIR]
#
# Builds pkzip (Release) and the floor, and makes in SCRATCH_DIR (default:
# a new directory under /tmp, removed at the end; name another file system
# to measure there) archives of 1,000, 10,000, 70,000, 200,000 and 500,000
# members of 40 bytes, and one of 400 MB (2,000 members), each also with
# desc.sdi as its last member, as blurber leaves it.  BENCH_LARGE=1 adds a
# 5 GiB ZIP64 archive (5,120 members of 1 MiB; 10 GiB of scratch space);
# BENCH_SIZES="500000 400MB" (say) takes only those.
#
# Each round times pkzip and the floor in turn, in alternating order, warm
# and cold (the archive's pages dropped from the page cache first), after a
# sync; between runs the archive's end is put back as it was, so that the
# file stays where it is on the disk.  For the 400 MB archive Info-ZIP zip
# (alone and followed by a sync) and cp of the archive are timed too, on a
# fresh copy each time.  Each figure is the median over ROUNDS rounds
# (default 9, each going first in turn) with its spread
# [minimum-maximum]; the ratio is that of the medians, with the median of
# the round-by-round ratios after it.
#
# Targets, on ext4:
#   pkzip / floor <= 1.1, adding and replacing, warm and cold, at every
#     member count from 1,000 to 500,000;
#   pkzip / zip <= 0.1 for the 400 MB archive;
#   pkzip's peak memory <= twice the central directory + 4 MiB;
#   an update beside 10,000 other files <= 1.1 times the same alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" zip unzip time python3

rounds=${1:-9}
if [ -n "${2:-}" ]; then scratch=$2; mkdir -p "$scratch"; else
  scratch=$(mktemp -d /tmp/blurber-bench-XXXXXX); trap 'rm -rf "$scratch"' EXIT; fi

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-bench -j "${JOBS:-$(nproc)}" --target pkzip >/dev/null
pkzip=$PWD/build-bench/bin/pkzip
floor=$PWD/build-bench/floor
[ "$floor" -nt bench/floor.cpp ] || c++ -O2 -o "$floor" bench/floor.cpp -lz
archives=$PWD/bench/archives.py
source bench/timing.sh

cd "$scratch"
printf 'A description for the benchmark' > desc.sdi
sizes=${BENCH_SIZES:-1000 10000 70000 200000 500000 400MB}
[ "${BENCH_LARGE:-}" = 1 ] && sizes="$sizes 5GiB"
for size in $sizes; do
  [ -f add-$size.zip ] && continue
  echo "Making the archive of $size ..."
  case $size in
    400MB) python3 "$archives" make add-$size.zip 2000 $((400 * 1024 * 1024 / 2000)) ;;
    5GiB) python3 "$archives" make add-$size.zip 5120 $((1024 * 1024)) ;;
    *) python3 "$archives" make add-$size.zip "$size" 40 ;;
  esac
  cp add-$size.zip replace-$size.zip
  "$pkzip" -a -k replace-$size.zip desc.sdi
done

# time_update NAME TEMPERATURE ARCHIVE COMMAND...: one timing of COMMAND on
# ARCHIVE, appended to NAME.TEMPERATURE.times; then ARCHIVE is put back.
time_update() {
  local name=$1 temperature=$2 archive=$3; shift 3
  sync
  [ "$temperature" = cold ] && drop_cache "$archive"
  local t t2; now t; "$@" "$archive" desc.sdi; now t2; echo $(( t2 - t )) >> "$name.$temperature.times"
  put_back "$archive"
}

# time_copy NAME TEMPERATURE COMMAND...: one timing of COMMAND on a fresh
# copy of the source archive in work.zip.
time_copy() {
  local name=$1 temperature=$2; shift 2
  cp "$source" work.zip; sync
  [ "$temperature" = cold ] && drop_cache work.zip
  local t t2; now t; "$@"; now t2; echo $(( t2 - t )) >> "$name.$temperature.times"
}

label() {
  case $1 in
    400MB) echo "400 MB" ;;
    5GiB) echo "5 GiB" ;;
    *) echo "$(echo "$1" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta') members" ;;
  esac
}

for size in $sizes; do
  for case in add replace; do
    source=$case-$size.zip
    sha=$(sha256sum < "$source")
    save_end "$source"
    rm -f ./*.times
    for round in $(seq "$rounds"); do
      for temperature in warm cold; do
        if [ $((round % 2)) = 1 ]; then order="pkzip floor"; else order="floor pkzip"; fi
        for tool in $order; do
          if [ "$tool" = pkzip ]; then time_update pkzip $temperature "$source" "$pkzip" -a -k
          else time_update floor $temperature "$source" "$floor"; fi
        done
        paste -d' ' <(tail -1 pkzip.$temperature.times) <(tail -1 floor.$temperature.times) |
          awk '{print $1 / $2}' >> ratio.$temperature.times
        if [ "$size" = 400MB ]; then
          time_copy zip $temperature zip -q work.zip desc.sdi
          time_copy zip+sync $temperature sh -c 'zip -q work.zip desc.sdi && sync work.zip'
          rm -f copy.zip; sync
          [ "$temperature" = cold ] && drop_cache "$source"
          now t; cp "$source" copy.zip; now t2; echo $(( t2 - t )) >> cp.$temperature.times
        fi
      done
    done
    [ "$(sha256sum < "$source")" = "$sha" ] || { echo "the archive was not put back" >&2; exit 1; }
    # The floor's own archive must be sound too, or its figures mean nothing.
    "$floor" "$source" desc.sdi && unzip -tq "$source" >/dev/null && put_back "$source"
    for temperature in warm cold; do
      awk -v s="$(label "$size")" -v c="$case" -v t="$temperature" -v p="$(stats pkzip.$temperature.times)" \
          -v f="$(stats floor.$temperature.times)" -v r="$(stats ratio.$temperature.times)" 'BEGIN {
        split(p, pk, " "); split(f, fl, " "); split(r, ra, " ")
        printf "%-16s %-7s %-4s pkzip %7.1f ms [%.1f-%.1f], floor %7.1f ms [%.1f-%.1f]: pkzip/floor %.2f (rounds %.2f [%.2f-%.2f]; target <= 1.1)\n",
               s, c, t, pk[1]/1e6, pk[2]/1e6, pk[3]/1e6, fl[1]/1e6, fl[2]/1e6, fl[3]/1e6, pk[1]/fl[1], ra[1], ra[2], ra[3] }'
      if [ "$size" = 400MB ]; then
        awk -v s="$(label "$size")" -v c="$case" -v t="$temperature" -v p="$(stats pkzip.$temperature.times)" \
            -v z="$(stats zip.$temperature.times)" -v zs="$(stats zip+sync.$temperature.times)" \
            -v cp="$(stats cp.$temperature.times)" 'BEGIN {
          split(p, pk, " "); split(z, zp, " "); split(zs, zy, " "); split(cp, co, " ")
          printf "%-16s %-7s %-4s zip %.3f s, zip+sync %.3f s, cp %.3f s: pkzip/zip %.3f (target <= 0.1), pkzip/cp %.3f\n",
                 s, c, t, zp[1]/1e9, zy[1]/1e9, co[1]/1e9, pk[1]/zp[1], pk[1]/co[1] }'
      fi
    done
    cp "$source" work.zip
    peak=$(/usr/bin/time -f %M "$pkzip" -a -k work.zip desc.sdi 2>&1 >/dev/null | tail -1)
    unzip -tq work.zip >/dev/null
    read -r _ _ directory < <(python3 "$archives" end "$source")
    awk -v s="$(label "$size")" -v c="$case" -v p="$peak" -v d="$directory" 'BEGIN {
      printf "%-16s %-7s peak memory %.1f MiB, central directory %.1f MiB: %.2f of the target %.1f MiB\n",
             s, c, p/1024, d/1048576, (p/1024) / (2*d/1048576 + 4), 2*d/1048576 + 4 }'
    rm -f work.zip saved-end ./*.times
  done
done

# One update of a small archive alone, and beside 10,000 other files.
mkdir -p alone beside
python3 "$archives" make alone/small.zip 20 500
cp alone/small.zip beside/small.zip
(cd beside && seq -f 'file%05g.zip' 10000 | xargs touch)
rm -f ./*.times
for round in $(seq $((rounds * 3))); do
  for place in alone beside; do
    cp "$place/small.zip" "$place/work.zip"; sync
    now t; (cd "$place" && "$pkzip" -a -k work.zip ../desc.sdi); now t2; echo $(( t2 - t )) >> $place.times
  done
done
awk -v a="$(stats alone.times)" -v b="$(stats beside.times)" 'BEGIN {
  split(a, al, " "); split(b, be, " ")
  printf "beside 10,000 files %.2f ms [%.2f-%.2f], alone %.2f ms [%.2f-%.2f]: %.2f (target <= 1.1)\n",
         be[1]/1e6, be[2]/1e6, be[3]/1e6, al[1]/1e6, al[2]/1e6, al[3]/1e6, be[1]/al[1] }'
rm -rf alone beside ./*.times

# What the bench scripts time with, sourced by them: a clock, the page
# cache dropped, a median with its spread, and an archive's end kept and
# put back between runs so that the file stays where it is on the disk.
# save_end and put_back need $archives (bench/archives.py).

# now VAR: the time in VAR, in nanoseconds (read to the microsecond), from
# bash's own clock: a `date` started for each reading, as before, added
# about 5 ms (its start and a subshell's) to every figure timed with it.
[ -n "${EPOCHREALTIME:-}" ] || { echo "bench: needs bash 5 or later (EPOCHREALTIME)" >&2; exit 1; }
now() { local now_us=${EPOCHREALTIME//[.,]/}; printf -v "$1" '%s' "$((10#$now_us * 1000))"; }

# make_stored_area COUNT: COUNT archives of 10 KB in ./area (AreaNNNN.zip),
# each a stored data.bin of random bytes and a desc.sdi "Old description".
make_stored_area() {
  echo "Making $1 archives of 10 KB ..."
  mkdir area
  head -c 10240 /dev/urandom > area/data.bin
  printf 'Old description' > area/desc.sdi
  (cd area && zip -q -0 base.zip data.bin desc.sdi && rm data.bin desc.sdi &&
   for i in $(seq -w 1 "$1"); do cp base.zip "Area$i.zip"; done && rm base.zip)
}
drop_cache() { dd if="$1" iflag=nocache count=0 status=none; }
# stats FILE: "median min max" of the numbers in FILE.
stats() { sort -n "$1" | awk '{a[NR]=$1} END {m=(NR%2)?a[(NR+1)/2]:(a[NR/2]+a[NR/2+1])/2; print m, a[1], a[NR]}'; }

# The archive's end, from a little before its directory, kept to put back.
save_end() {
  read -r length directory_offset _ < <(python3 "$archives" end "$1")
  from=$(( directory_offset > 1048576 ? directory_offset - 1048576 : 0 ))
  tail -c +$((from + 1)) "$1" > saved-end
}
put_back() {
  dd if=saved-end of="$1" bs=1M seek="$from" oflag=seek_bytes conv=notrunc status=none
  truncate -s "$length" "$1"
}

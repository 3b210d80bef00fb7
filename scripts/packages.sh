# Makes sure Debian packages are installed: as root it installs what is
# missing (one apt-get update, then apt-get install -y); otherwise it prints
# the one command that would, and fails.  Sourced by the other scripts.

ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ${missing[*]} ..."
    DEBIAN_FRONTEND=noninteractive apt-get update -qq \
      && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "Missing Debian packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    return 1
  fi
}

# What building needs.
BUILD_PACKAGES=(g++ cmake make pkg-config zlib1g-dev libbz2-dev liblzma-dev libzstd-dev)
# What the tests need besides: GoogleTest; libzip, and Info-ZIP zip and
# unzip, as independent readers and writer; Python, bsdtar and 7-Zip as
# other writers; acl and attr to set ACLs and extended attributes; groff and
# man to check the manual pages; lintian to check the Debian package; a JDK
# for jar and java.util.zip as writers; tzdata for a time zone with daylight
# saving; strace to send a signal at an exact system call; zstd to compress
# a member as zstd, which no writer here does.
TEST_PACKAGES=(libgtest-dev libzip-dev zip unzip python3 libarchive-tools 7zip acl attr groff-base man-db
               lintian openjdk-17-jdk-headless tzdata strace zstd)

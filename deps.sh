#!/bin/sh
# Installs what the build needs beyond a C++ compiler, CMake and GoogleTest
# when this machine lacks it: the development files of zlib, liblzma and
# libbz2, through which wordindex-add reads compressed files (Debian
# packages zlib1g-dev, liblzma-dev, libbz2-dev). Each is looked for by
# compiling its header. Installing needs root and apt-get; otherwise the
# script names what is missing and fails. `make`, `make run` and `make test`
# run it first.
set -e
cxx=${CXX:-c++}
missing=""
for pair in zlib.h:zlib1g-dev lzma.h:liblzma-dev bzlib.h:libbz2-dev; do
  header=${pair%%:*}
  printf '#include <%s>\n' "$header" | "$cxx" -E -x c++ - >/dev/null 2>&1 || missing="$missing ${pair#*:}"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "deps.sh: the build needs:$missing (install them as root with apt-get)" >&2
  exit 1
fi
echo "deps.sh: installing$missing" >&2
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null

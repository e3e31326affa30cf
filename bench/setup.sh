#!/bin/sh
# Installs what `make bench` needs and this machine lacks: python3, sqlite3
# (the FTS5 peer), strace (system-call counts), and Xapian's development
# files (the Xapian peer of bench/search.py), all Debian packages. Needs
# root and apt-get; otherwise it names what is missing and stops.
set -e
missing=""
command -v python3 >/dev/null 2>&1 || missing="$missing python3"
command -v sqlite3 >/dev/null 2>&1 || missing="$missing sqlite3"
command -v strace >/dev/null 2>&1 || missing="$missing strace"
command -v pkg-config >/dev/null 2>&1 || missing="$missing pkg-config"
pkg-config --exists xapian-core 2>/dev/null || missing="$missing libxapian-dev"
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "bench/setup.sh: the benchmark needs:$missing (install them as root with apt-get)" >&2
  exit 1
fi
echo "bench/setup.sh: installing$missing" >&2
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing >/dev/null

#!/usr/bin/env bash
# Remakes the seed corpora in fuzz/corpus from databases that the real
# program builds. Usage: fuzz/seeds.sh PATH/TO/wordindex
set -euo pipefail
bin=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two 16-bit little-endian numbers.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $(($1 >> 8)))"; }

printf 'Dogs chase cats.\n' >"$work/d1"
printf 'The cat saw the Cat.\n' >"$work/d2"
printf 'Zebra hello, the tree! The zebra.\n' >"$work/d3"
printf 'apple banana cherry damson elder fig grape hazel indigo juniper kale lemon mango\n' >"$work/d4"
printf 'documents document documentation \026 after a tag\n' >"$work/d5"
cp "$here/../README.md" "$work/d6"

# db NAME PARMS DOC...: a database made by inserting the documents.
db() {
  local name=$1 parms=$2
  shift 2
  mkdir -p "$work/$name"
  printf '%s\n' "$parms" >"$work/$name/parms"
  local cmds=""
  for d in "$@"; do cmds+="i ../$d "; done
  (cd "$work/$name" && printf '%sx\n' "$cmds" | "$bin" >/dev/null)
}
db empty "128 1.5"
db small "128 1.5" d1 d2 d3
db three "128 1.5" d1 d2 d3 d4 d5 d4 d1
db wide "1024 2" d1 d2 d3 d4 d5 d6
# The three documents of the names target, inserted as it inserts them.
printf 'Dogs chase cats.\n' >"$work/a"
printf 'The cat saw the Cat.\n' >"$work/b"
printf 'documents document \026 after a tag\n' >"$work/c"
db names "128 1.5" a b c
# The same with b removed and then inserted again (a removal record between
# two records of its path), when wordindex-add stands beside the program.
add=$(dirname "$bin")/wordindex-add
if [ -x "$add" ]; then
  cp -r "$work/names" "$work/removed"
  "$add" -q -C "$work/removed" --forget "$work/b"
  touch -d '2001-02-03 04:05:06' "$work/b"
  "$add" -q -C "$work/removed" "$work/b"
fi

# Catalogues of the older format cannot be made any more: kept as they are.
mkdir -p "$work/older"
cp "$out"/names/older-* "$work/older/" 2>/dev/null || true
rm -rf "$out"
mkdir -p "$out"/{page,getword,parms,shell,database,names,decompress}
cp "$work"/older/* "$out/names/" 2>/dev/null || true

for name in empty small three; do
  dir=$work/$name
  { le16 128; cat "$dir/B-TREE_FILE"; } >"$out/page/$name"
  { le16 "$(stat -c %s "$dir/B-TREE_FILE")"; le16 "$(stat -c %s "$dir/POSTINGSFILE")"
    cat "$dir/B-TREE_FILE" "$dir/POSTINGSFILE" "$dir/TEXTFILE"; } >"$out/database/$name"
done
{ le16 1024; cat "$work/wide/B-TREE_FILE"; } >"$out/page/wide"
{ le16 64; printf 'L\001\0\0\0\0\0\0\0\375\377\377\377\377\377\377\377\067\0\0\0\002\0\0\0\003\0\0\0cat\040\003\0\0\0\0\0\0\003\0\0\0dog\060\003\0\0\0\0\0\0000000000000'; } >"$out/page/leaf64"

for d in d1 d2 d3 d4 d5 d6; do cp "$work/$d" "$out/getword/$d"; done

cp "$work/names/NAMESFILE" "$out/names/three"
head -c 32 "$work/names/NAMESFILE" >"$out/names/header"
head -c 120 "$work/names/NAMESFILE" >"$out/names/cut"
if [ -f "$work/removed/NAMESFILE" ]; then cp "$work/removed/NAMESFILE" "$out/names/removed"; fi
head -c 300 "$work/three/TEXTFILE" >"$out/getword/textfile"

printf '1024 2\n' >"$out/parms/default"
printf '512 1.5' >"$out/parms/gf15"
printf '64\n1.5\n' >"$out/parms/twolines"
printf '128 1.4999\n' >"$out/parms/small_gf"
printf ' +100 2e18 and more text\n' >"$out/parms/large_gf"
printf '2147483648 2\n' >"$out/parms/big_pagesize"
printf '1024 nan\n' >"$out/parms/nan"

printf 'x\n' >"$out/shell/exit"
printf 'C\nT\np 1\np 2\np 9\np 0\nx\n' >"$out/shell/listings"
printf 's cat\nS cat\nS Cat\ns the\nS The\ns abc1\nS documents\nx\n' >"$out/shell/search"
printf 'i a\ni b\nS cat\nC\ni c\nT\ni nosuch\ni parms\ni TEXTFILE\nx\n' >"$out/shell/insert"
printf 'f a b\nb zz aa\nB cat\nn\n%s\nS\n' "$(printf 'n%.0s' {1..120})" >"$out/shell/placeholders"

# decompress: the format's byte (0 gzip, 1 xz, 2 bzip2), then a file of it.
printf 'hello words\nmore text\n' >"$work/seed"
{ printf '\000'; gzip -c "$work/seed"; } >"$out/decompress/gzip1"
{ printf '\000'; gzip -c "$work/seed"; gzip -c "$work/seed"; } >"$out/decompress/gzip2"
{ printf '\001'; xz -c "$work/seed"; } >"$out/decompress/xz1"
{ printf '\002'; bzip2 -c "$work/seed"; } >"$out/decompress/bzip1"

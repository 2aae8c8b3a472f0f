#!/bin/sh
# shlibdeps.sh OUT PRIVATE_LIBRARY_DIR PROGRAM...
# Writes to OUT the Depends that the programs' libraries imply, as dpkg-shlibdeps works them out
# (the private onnxruntime, which no package provides, is looked up in PRIVATE_LIBRARY_DIR).
set -eu
out=$1
private=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/debian"
printf 'Source: orbiquell\n' > "$work/debian/control"
# Its warnings (about the build tree, which is no package tree) are shown only when it fails.
if ! (cd "$work" && dpkg-shlibdeps -O --ignore-missing-info -l"$private" "$@") > "$work/out" 2> "$work/err"; then
  cat "$work/err" >&2
  exit 1
fi
sed -n 's/^shlibs:Depends=//p' "$work/out" > "$out.new"
test -s "$out.new"
mv "$out.new" "$out"

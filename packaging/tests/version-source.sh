#!/bin/sh
# The version source written at build time: in the git checkout the commit is the one git
# describes; in an unpacked source archive (no .git, even inside another repository) there is none.
#   version-source.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

commit_of() {  # SOURCE_DIR -> the commit that the written source returns
  cmake -DSOURCE_DIR="$1" -DTEMPLATE="$source_dir/common/Version.cpp.in" \
    -DOUTPUT="$work/Version.cpp" -DKVS_VERSION=9.8.7 -P "$source_dir/packaging/Version.cmake"
  grep -q 'number() { return "9.8.7"; }' "$work/Version.cpp" || { echo "FAILED: no version"; failed=1; }
  sed -n 's/.*commit() { return "\(.*\)"; }.*/\1/p' "$work/Version.cpp"
}

# An archive unpacked inside a git repository of its own: that repository's commit is not ours.
mkdir -p "$work/outer/unpacked"
git -C "$work/outer" init -q
git -C "$work/outer" -c user.name=test -c user.email=test@example.invalid commit -q --allow-empty \
  -m "outer repository"
got=$(commit_of "$work/outer/unpacked")
[ -z "$got" ] || { echo "FAILED: a source archive got the commit '$got'"; failed=1; }

if [ -e "$source_dir/.git" ]; then
  expected=$(git -C "$source_dir" describe --always --dirty)
  got=$(commit_of "$source_dir")
  [ "$got" = "$expected" ] || { echo "FAILED: commit '$got', git describes '$expected'"; failed=1; }
fi
[ "$failed" -eq 0 ] && echo "ok: version source with and without git"
exit $failed

#!/usr/bin/env bash
# Makes SQLite's one-file form, sqlite3.c and sqlite3.h, from Debian's own
# sqlite3 source package, with Debian's patches, for the Windows build to
# compile: Debian has no mingw build of SQLite. The source is fetched through
# a private apt configuration holding a deb-src entry for the archive the
# system uses, so the system's sources and lists stay untouched. The result
# is kept in a cache outside the checkout and made again only when the
# system's own SQLite changes version, so both builds run the same SQLite.
#
#   scripts/sqlite-amalgamation.sh     prints the folder holding sqlite3.c
#
# The cache is $DRELMAR_WINDOWS_CACHE, else /var/cache/drelmar-windows for
# root and ${XDG_CACHE_HOME:-~/.cache}/drelmar-windows for anyone else;
# cmake/WindowsBuild.cmake looks in the same places.
set -euo pipefail

if [[ -n ${DRELMAR_WINDOWS_CACHE:-} ]]; then
  cache=$DRELMAR_WINDOWS_CACHE
elif [[ $(id -u) -eq 0 ]]; then
  cache=/var/cache/drelmar-windows
else
  cache=${XDG_CACHE_HOME:-$HOME/.cache}/drelmar-windows
fi
out=$cache/sqlite3

# The version the Linux build links; without it, the archive's newest.
want=$(dpkg-query -W -f='${Version}' libsqlite3-dev 2>/dev/null || true)
if [[ -f $out/sqlite3.c && -f $out/sqlite3.h && -f $out/VERSION ]]; then
  have=$(<"$out/VERSION")
  if [[ -z $want || $have == "$want" ]]; then
    echo "$out"
    exit 0
  fi
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
apt=$work/apt
mkdir -p "$apt/sources.list.d" "$apt/state/lists/partial" "$apt/cache/archives/partial" \
  "$work/src"

# The same archive, suites and keys as the system's entries, for sources.
system_sources=/etc/apt/sources.list.d/debian.sources
if [[ -f $system_sources ]]; then
  sed 's/^Types:.*/Types: deb-src/' "$system_sources" >"$apt/sources.list.d/debian-src.sources"
elif [[ -f /etc/apt/sources.list ]]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$apt/sources.list.d/debian-src.list"
else
  echo "no Debian archive in $system_sources or /etc/apt/sources.list" >&2
  exit 1
fi
private=(
  -o "Dir::Etc::SourceList=$apt/sources.list.d/none.list"
  -o "Dir::Etc::SourceParts=$apt/sources.list.d"
  -o "Dir::State=$apt/state"
  -o "Dir::Cache=$apt/cache"
)
# As root, apt downloads as its own user, who needs to write where it does.
if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
  chown -R _apt "$apt" "$work/src"
fi

# Runs a step with its chatter kept aside, shown only when it fails.
quietly() {
  "$@" >"$work/log" 2>&1 || {
    cat "$work/log" >&2
    return 1
  }
}

start=$SECONDS
quietly apt-get "${private[@]}" update
cd "$work/src"
quietly apt-get "${private[@]}" source "sqlite3${want:+=$want}" || {
  # The archive has moved past the installed version: take its newest.
  [[ -n $want ]] || exit 1
  echo "sqlite3 $want is no longer in the archive; taking its newest" >&2
  rm -rf "${work:?}/src/"*
  quietly apt-get "${private[@]}" source sqlite3
}
echo "sqlite3 source fetched in $((SECONDS - start)) s" >&2

start=$SECONDS
cd "$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'sqlite3-*')"
version=$(dpkg-parsechangelog -S Version)
quietly ./configure
quietly make sqlite3.c
echo "sqlite3 $version amalgamation made in $((SECONDS - start)) s" >&2

rm -rf "$out"
mkdir -p "$out"
cp sqlite3.c sqlite3.h "$out/"
echo "$version" >"$out/VERSION"
echo "$out"

#!/usr/bin/env bash
# JsonCpp's sources for a build with the pre-C++11 std::string ABI
# (-DKPX_CXX11_STRING_ABI=OFF): Debian's libjsoncpp is built with the C++11
# one, so such a build compiles JsonCpp itself (cmake/KpxDependencies.cmake).
# Unpacks Debian's source package of the installed libjsoncpp-dev, the same
# version as the headers, into /usr/src/libjsoncpp (as googletest's are in
# /usr/src/googletest).
# apt-get source with a state of its own: the machine's sources as deb-src,
# its own lists and cache; the machine's apt configuration stays as it is.
# apt checks the files' hashes against the signed index it fetched.
# Runs as root (scripts/install-deps.sh jsoncpp-source); idempotent.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
dest=/usr/src/libjsoncpp

if ! dpkg-query -W -f='${Status}\n' libjsoncpp-dev 2>/dev/null | grep -q 'install ok installed'; then
  apt-get install -y -q --no-install-recommends libjsoncpp-dev
fi
for tool in dpkg-source; do
  command -v "$tool" >/dev/null || apt-get install -y -q --no-install-recommends dpkg-dev
done
source_name="$(dpkg-query -W -f='${source:Package}' libjsoncpp-dev)"
version="$(dpkg-query -W -f='${source:Version}' libjsoncpp-dev)"
if [ "$(cat "$dest/.version" 2>/dev/null)" = "$source_name $version" ]; then
  exit 0
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/get"
# The machine's sources, their deb entries as deb-src.
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  sed -E 's/^Types:.*\bdeb\b.*/Types: deb-src/' "$file" >"$work/parts/$(basename "$file")"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  sed -n -E 's/^deb[[:space:]]/deb-src /p' "$file" >"$work/parts/$(basename "$file" .list).list"
done
: >"$work/empty.list"
apt_source=(apt-get -q
  -o "Dir::Etc::SourceList=$work/empty.list" -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
  -o Acquire::Languages=none -o APT::Sandbox::User=root)
"${apt_source[@]}" update
(cd "$work/get" && "${apt_source[@]}" source --download-only "$source_name=$version")
# --no-check: apt has checked the files against the signed index already.
dpkg-source --no-check -x "$work/get/${source_name}_${version#*:}.dsc" "$work/tree"
[ -f "$work/tree/src/lib_json/json_value.cpp" ] || {
  echo "jsoncpp-source.sh: no src/lib_json in $source_name $version" >&2
  exit 1
}
rm -rf "$dest"
mv "$work/tree" "$dest"
echo "$source_name $version" >"$dest/.version"

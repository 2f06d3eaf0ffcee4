#!/usr/bin/env bash
# make_msi.sh PACKAGE-FOLDER OUTPUT.msi VERSION REVISION ICON: the installer of the package folder, with wixl
# (Debian's msitools): the folder's files as components (wixl-heat), tools/windows/korvel.wxs.in around them.
set -euo pipefail
package=$1 output=$2 version=$3 revision=$4 icon=$5
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
parent=$(dirname "$package")
(cd "$parent" && find "$(basename "$package")" -type f | sort) \
  | wixl-heat -p "$(basename "$package")/" --component-group PackageFiles --var var.PackageDir \
      --directory-ref INSTALLDIR --win64 > "$work/files.wxs"
sed -e "s|@VERSION@|$version|g" -e "s|@REVISION@|$revision|g" -e "s|@ICON@|korvel.ico|g" \
  "$root/tools/windows/korvel.wxs.in" > "$work/korvel.wxs"
# wixl takes the files by paths relative to where it runs.
cp "$icon" "$work/korvel.ico"
ln -s "$(cd "$package" && pwd)" "$work/package"
output=$(cd "$(dirname "$output")" && pwd)/$(basename "$output")
(cd "$work" && wixl -a x64 -D Win64=yes -D PackageDir=package -o "$output" korvel.wxs files.wxs)

#!/usr/bin/env bash
# Runs the kernel's checkpatch.pl (taken from Debian's linux-source package into OUT) over the
# module's sources; any error or warning fails. Exceptions: zr_kcompat.h is the one place that
# compares kernel versions, and log lines keep the system's own texts exactly.
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:?usage: checkpatch.sh OUT}
tarball=$(ls /usr/src/linux-source-*.tar.xz 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$tarball" ] || { echo "checkpatch: no linux-source package (scripts/setup)" >&2; exit 1; }
top=$(basename "$tarball" .tar.xz)
if [ ! -f "$out/$top/scripts/checkpatch.pl" ]; then
    mkdir -p "$out"
    tar -xJf "$tarball" -C "$out" "$top/scripts/checkpatch.pl" "$top/scripts/spelling.txt" \
        "$top/scripts/const_structs.checkpatch"
fi
cp=("$out/$top/scripts/checkpatch.pl" --no-tree --terse --show-types --max-line-length=100
    --ignore QUOTED_WHITESPACE_BEFORE_NEWLINE -f)
cd "$src"
files=(zr_mux.h zr_mux_*.c zr_platform_stub.c include/*.h ktest/zr_mux_ktest.c)
found=$( {
    "${cp[@]}" "${files[@]}" || true
    "${cp[@]}" --ignore LINUX_VERSION_CODE,CONSTANT_COMPARISON,CONST_STRUCT zr_kcompat.h || true
} | grep -v " lines checked$" || true)
if [ -n "$found" ]; then
    echo "$found"
    exit 1
fi
echo "checkpatch: ${#files[@]} files and zr_kcompat.h are clean"

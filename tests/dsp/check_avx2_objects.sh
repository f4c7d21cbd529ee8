#!/bin/sh
# The objects compiled for AVX2 (src/*/*_avx2.cc) may export their level's
# table and nothing else: a weak or inline function defined there (a
# template or an inline function of a shared header) could be linked in
# the place of the baseline copy and run on a processor without AVX2.
# Usage: check_avx2_objects.sh OBJECT...
status=0
found=0
for object in "$@"; do
  case $object in *_avx2.cc.o) ;; *) continue ;; esac
  found=1
  nm -C --defined-only "$object" | awk -v file="$object" '
    $2 ~ /^[a-z]$/ { next }                        # local to the file
    $3 ~ /^DW\.ref\./ { next }                     # the exception personality reference
    { line = $0; sub(/^[0-9a-f]+ . /, "", line) }
    line ~ /^quorvel::kernel_levels::[a-z0-9]+Kernels\(\)$/ { next }
    { print file ": exports " $2 " " line; bad = 1 }
    END { exit bad }' || status=1
done
[ "$found" = 1 ] || { echo "no AVX2 object among the arguments"; exit 1; }
exit $status

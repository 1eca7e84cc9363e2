#!/bin/sh
# Fills a corpus directory for orlo_fuzz with the real MOD and XM files that
# tools/fetch-modules.sh caches, and the demo module. Without the cache (no
# network, no package lists) the demo alone seeds the corpus.
#
#   fuzz/seed-corpus.sh DIRECTORY
set -eu
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: fuzz/seed-corpus.sh DIRECTORY" >&2; exit 2; }
corpus=$1
mkdir -p "$corpus"

cp demo/demo.mod "$corpus/demo.mod"
if cache=$(./tools/fetch-modules.sh 2>/dev/null | tail -n 1) && [ -d "$cache" ]; then
    find "$cache" -type f \( -iname '*.mod' -o -iname '*.xm' \) | while read -r f; do
        # The package's name keeps files of the same name apart.
        package=$(basename "$(dirname "$f")")
        cp "$f" "$corpus/$package-$(basename "$f")"
    done
else
    echo "seed-corpus: no real modules (tools/fetch-modules.sh failed); the demo alone seeds" >&2
fi
echo "seed-corpus: $(find "$corpus" -type f | wc -l) files in $corpus"

#!/bin/sh
# Fills a corpus directory for orlo_fuzz with the real MOD and XM files that
# tools/fetch-modules.sh caches, the demo module and, given the seed tool
# (orlo_fuzz_seeds of the fuzz build), its small modules. Without the cache
# (no network, no package lists) the others alone seed the corpus.
#
#   fuzz/seed-corpus.sh DIRECTORY [SEED_TOOL]
set -eu
[ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: fuzz/seed-corpus.sh DIRECTORY [SEED_TOOL]" >&2; exit 2; }
corpus=$(mkdir -p "$1" && cd "$1" && pwd)
tool=
if [ $# -eq 2 ]; then tool=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); fi
cd "$(dirname "$0")/.."

cp demo/demo.mod "$corpus/demo.mod"
[ -z "$tool" ] || "$tool" "$corpus"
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

# What the benchmarks share: their list of modules and where a module is.
# Sourced by bench/render_bench.sh and bench/instruction_counts.sh, which set
# root to the repository's top.

# The modules of bench/modules.txt, one a line.
bench_modules() {
    grep -v '^#' "$root/bench/modules.txt"
}

# module_path MODULE CACHES: MODULE when it is a file, else the first of
# CACHE/MODULE that is one; nothing when none is.
module_path() {
    if [ -f "$1" ]; then
        echo "$1"
        return
    fi
    for cache in $2; do
        if [ -f "$cache/$1" ]; then
            echo "$cache/$1"
            return
        fi
    done
}

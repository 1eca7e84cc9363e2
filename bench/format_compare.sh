#!/bin/sh
# Compares ORLO's renders of modules of any format with openmpt123's and
# xmp's: the modules of tools/fetch-modules.sh --formats, or those named.
# The table, its columns and its settings are bench/enhanced_compare.sh's.
#
#   bench/format_compare.sh [MODULE...]
exec "$(dirname "$0")/enhanced_compare.sh" --formats "$@"

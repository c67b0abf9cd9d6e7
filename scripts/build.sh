#!/usr/bin/env bash
# Configures and builds one build folder.
#   [ZORV_BUILD_TARGETS="t1 t2"] scripts/build.sh [BUILD_DIR] [extra CMake arguments...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-"$root/build"}
shift || true

# ccache hits across clones in different folders need paths relative to a common base.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$root")}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-time_macros,include_file_mtime,include_file_ctime}
# Debug info names the build folder; without this every clone misses the cache.
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}

cmake -S "$root" -B "$build_dir" -G Ninja "$@" >/dev/null
# ZORV_BUILD_TARGETS limits the build to some targets (the sanitizer runs); ZORV_JOBS the
# number of compiler jobs (several builds side by side).
read -r -a targets <<<"${ZORV_BUILD_TARGETS:-}"
cmake --build "$build_dir" --parallel "${ZORV_JOBS:-$(nproc)}" ${targets[@]:+--target "${targets[@]}"}

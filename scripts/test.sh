#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the plain build (unit, network,
# hosted plug-ins, GUI under Xvfb), then the tests labelled for AddressSanitizer and
# ThreadSanitizer in sanitizer builds of their own.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/install-deps.sh"

# -noreset: an X server that resets once its last client leaves refuses the next test's
# connection while it does.
run_ctest() {
    local build_dir=$1
    shift
    (cd "$build_dir" && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" "$root/scripts/x-session.sh" \
        ctest --output-on-failure --timeout 300 --parallel "$(nproc)" "$@")
}

echo "== plain build"
"$root/scripts/build.sh" "$root/build"
run_ctest "$root/build"

echo "== AddressSanitizer build"
ZORV_BUILD_TARGETS="zorv_tests zorv_network_tests zorv_host_tests zorv_scene_tests zorv_ui_tests" \
    "$root/scripts/build.sh" "$root/build-asan" -DZORV_SANITIZER=address -DZORV_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 run_ctest "$root/build-asan" -L asan

echo "== ThreadSanitizer build"
ZORV_BUILD_TARGETS="zorv_tests zorv_network_tests" \
    "$root/scripts/build.sh" "$root/build-tsan" -DZORV_SANITIZER=thread -DZORV_BUILD_BENCHMARKS=OFF -DZORV_BUILD_PLUGINS=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest "$root/build-tsan" -L tsan

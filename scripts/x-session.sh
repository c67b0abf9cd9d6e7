#!/usr/bin/env bash
# Runs a command on the current X display with a settings daemon beside it, as a desktop
# session has one. JUCE then reads the display scale and the theme from it; without one it
# starts gsettings, and a fork from a threaded AddressSanitizer process can leave that child
# spinning in the sanitizer's allocator for good.
#   scripts/x-session.sh COMMAND [ARGUMENTS...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
log=$(mktemp)
xsettingsd -c "$root/scripts/xsettings.conf" 2>"$log" &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; rm -f "$log"' EXIT

# Ready once it owns the settings selection; bounded in case it never does.
for _ in $(seq 500); do
    grep -q "Took ownership of selection" "$log" && break
    kill -0 "$daemon" 2>/dev/null || break
    sleep 0.01
done
if ! grep -q "Took ownership of selection" "$log"; then
    echo "x-session.sh: the settings daemon did not start:" >&2
    cat "$log" >&2
    exit 1
fi

"$@"

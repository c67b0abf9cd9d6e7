#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache clang lld patch
  juce-modules-source fst-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
  libxcomposite-dev libxrender-dev libfreetype-dev libfontconfig1-dev
  libasound2-dev libgl-dev libcurl4-openssl-dev
  libthrift-dev thrift-compiler libboost-dev
  libconcurrentqueue-dev libglm-dev nlohmann-json3-dev libunwind-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
  xvfb xauth xsettingsd lldb chromium nodejs
)

# Debian's nodejs comes without npm; a nodejs that brings its own npm needs nothing more.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The feedback-page browser test's npm packages, pinned by its lock file.
web_tests="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tests/modules/sentry_juce/web"
if [ ! "$web_tests/node_modules/.package-lock.json" -nt "$web_tests/package-lock.json" ]; then
  (cd "$web_tests" && npm ci --ignore-scripts --no-audit --no-fund)
fi

# The look-and-feel's typefaces, pinned by their own lock file.
fonts="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/Resources/fonts"
if [ ! "$fonts/node_modules/.package-lock.json" -nt "$fonts/package-lock.json" ]; then
  (cd "$fonts" && npm ci --ignore-scripts --no-audit --no-fund)
fi

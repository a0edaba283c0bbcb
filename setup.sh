#!/usr/bin/env bash
# Installs every dependency (Debian), builds velkor with all cores and installs it
# (with velkor-tomewright, velkor-sproutling and velkor-graftling beside it).
set -euo pipefail
cd "$(dirname "$0")"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  ca-certificates build-essential cmake pkg-config git bash \
  libcli11-dev libyaml-cpp-dev libpcre2-dev \
  libcmark-gfm-dev libcmark-gfm-extensions-dev libzip-dev \
  libcurl4-openssl-dev libfmt-dev libspdlog-dev nlohmann-json3-dev libicu-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  zlib1g-dev python3 unzip zip

# --- pagewright: browser test (Chromium + pinned npm packages) and bench ------
$SUDO apt-get install -y --no-install-recommends chromium cmark-gfm python3-markdown
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y --no-install-recommends nodejs npm
fi
(cd tests/pagewright/browser && npm ci --no-audit --no-fund)
# --- end pagewright ------------------------------------------------------------

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
$SUDO cmake --install "$BUILD_DIR"
for program in velkor velkor-tomewright velkor-sproutling velkor-graftling; do
  echo "$program installed: $(command -v "$program")"
done

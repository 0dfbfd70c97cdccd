#!/usr/bin/env bash
# Builds the client and starts it (against a fake cloud on loopback when no server is configured).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAVEX_BUILD_TESTS=OFF -DTRAVEX_BUILD_BENCH=OFF >/dev/null
cmake --build build -j "$(nproc)" --target travex fakecloud
TRAVEX_BUILD_DIR="$PWD/build" exec bash scripts/start-client.sh "$@"

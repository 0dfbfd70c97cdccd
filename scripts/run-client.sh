#!/usr/bin/env bash
# Builds the client (and the fake cloud) in build-client/ and starts it. The tests build in build/ and
# build-asan/ (scripts/test.sh), so the two scripts run in either order without spoiling each other's folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh client
echo "== configuring the client in build-client/"
cmake -S . -B build-client -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRAVEX_BUILD_TESTS=OFF -DTRAVEX_BUILD_BENCH=OFF \
  -DTRAVEX_TEST_HOOKS=OFF >/dev/null
echo "== building the client (the first build takes a few minutes; later ones only rebuild what changed)"
cmake --build build-client -j "$(nproc)" --target travex fakecloud
echo "== starting the client"
TRAVEX_BUILD_DIR="$PWD/build-client" exec bash scripts/start-client.sh "$@"

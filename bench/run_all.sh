#!/usr/bin/env bash
# Builds the server and the bench programs into build-bench and runs every benchmark in turn.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-bench -j4 --target tamberlin bench_osc_burst bench_blob_pass bench_glut_window \
  bench_rcvbuf_preload >/dev/null
export TAMBERLIN_BUILD=build-bench
for b in osc_ingest osc_flood startup playback_cost layers seek_load loop_seam ping blob_pass; do
  echo "== $b"
  bench/$b.py
done

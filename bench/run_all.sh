#!/usr/bin/env bash
# Builds the server and the bench programs into build-bench and runs every benchmark in turn.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=build-bench BUILD_JOBS=4 BUILD_TARGETS="tamberlin bench_osc_burst bench_blob_pass bench_glut_window
  bench_rcvbuf_preload" scripts/build >/dev/null
export TAMBERLIN_BUILD=build-bench
for b in osc_ingest osc_flood startup playback_cost layers seek_load loop_seam ping blob_pass load_stall; do
  echo "== $b"
  bench/$b.py
done

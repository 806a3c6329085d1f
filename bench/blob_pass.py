#!/usr/bin/python3
"""Blob pass: runs bench_blob_pass (toolkit image classes, as the server's pass, beside the same
OpenCV calls made directly) with a step-by-step breakdown. Usage: bench/blob_pass.py [rounds]"""

import os
import subprocess
import sys

import benchlib

BINARY = os.path.join(benchlib.BUILD, "bench", "bench_blob_pass")

if not os.path.exists(BINARY):
    sys.exit("build bench_blob_pass first (see bench/README.md)")
print("Blob pass, one thread; %s" % benchlib.machine(), flush=True)
rounds = sys.argv[1] if len(sys.argv) > 1 else "15"
sys.exit(subprocess.run([BINARY, rounds, "steps"]).returncode)

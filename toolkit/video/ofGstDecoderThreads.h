#pragma once
#include <gst/gst.h>

// One budget of decoding threads for all movies of the process, sized to the cores it may run
// on. libav would otherwise give every decoder one thread per core of the machine: ten movies on
// eight cores made some eighty decoding threads, and the frame loop, one thread among them at
// the same priority, got a twentieth of the machine. A decoder takes its share when it is set up
// (a movie alone gets every core) and gives it back when it goes; every decoder gets at least one.
void ofGstShareDecoderThreads(GstElement* decoder);

// The cores this process may run on (its affinity mask, under taskset or a cgroup's cpuset).
int ofGstUsableCores();
// Decoding threads currently handed out, for tests and benchmarks.
int ofGstDecoderThreadsInUse();

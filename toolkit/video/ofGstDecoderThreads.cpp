#include "ofGstDecoderThreads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace {
std::mutex budgetMutex;
int threadsInUse = 0;
int decodersAlive = 0;

void giveBack(gpointer threads) {
  std::lock_guard<std::mutex> lock(budgetMutex);
  threadsInUse -= GPOINTER_TO_INT(threads);
  --decodersAlive;
}
}  // namespace

int ofGstUsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = sched_getaffinity(0, sizeof(set), &set) == 0 ? CPU_COUNT(&set) : 0;
  if (cores <= 0) cores = static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
  return cores;
}

int ofGstDecoderThreadsInUse() {
  std::lock_guard<std::mutex> lock(budgetMutex);
  return threadsInUse;
}

void ofGstShareDecoderThreads(GstElement* decoder) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "max-threads") == nullptr) return;
  int budget = ofGstUsableCores();
  int share;
  {
    std::lock_guard<std::mutex> lock(budgetMutex);
    // What is left of the budget, but no more than an even split with the decoders already
    // running; one at least, so a movie always plays.
    share = std::max(1, std::min(budget - threadsInUse, budget / (decodersAlive + 1)));
    threadsInUse += share;
    ++decodersAlive;
  }
  g_object_set(decoder, "max-threads", share, nullptr);
  // Given back when the decoder is finalized, with its movie's pipeline.
  g_object_set_data_full(G_OBJECT(decoder), "ofGstDecoderThreads", GINT_TO_POINTER(share), &giveBack);
}

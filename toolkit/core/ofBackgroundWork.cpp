#include "ofBackgroundWork.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

struct Jobs {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
};

// Never destroyed: a job's thread still touches it after its last notify.
Jobs& jobs() {
  static Jobs* j = new Jobs;
  return *j;
}

}  // namespace

void ofRunInBackground(std::function<void()> job) {
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(ofWaitForBackgroundWork); });
  Jobs& j = jobs();
  {
    std::lock_guard<std::mutex> lock(j.mutex);
    ++j.running;
  }
  std::thread([run = std::move(job)]() mutable {
    run();
    run = nullptr;  // what the job held is released before it counts as ended
    Jobs& all = jobs();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (--all.running == 0) all.idle.notify_all();
  }).detach();
}

void ofWaitForBackgroundWork() {
  Jobs& j = jobs();
  std::unique_lock<std::mutex> lock(j.mutex);
  j.idle.wait(lock, [&] { return j.running == 0; });
}

#pragma once
#include <functional>

// Where a load started without waiting stands, as the main thread sees it.
enum class ofLoadState { None, Pending, Loaded, Failed };

// Runs a job on a thread of its own, so that the frame loop never waits on it (loading a movie
// or an image, unloading a movie). The job owns what it captures: move it in, and let the job
// release it. Jobs still running when the program ends are waited for at its exit.
void ofRunInBackground(std::function<void()> job);

// Waits until every job given so far has ended.
void ofWaitForBackgroundWork();

// Hand-over of work to the GTK thread, which owns every GTK and WebKit object.
#pragma once

#include <functional>

namespace player::shell {

// Records the calling thread as the GTK thread; called once at start-up
// before any other thread exists.
void markMainThread();
bool onMainThread();

// Queues `task` on the default main context; it runs on the GTK thread during
// a later loop iteration (never inline). Safe from any thread.
void postToMain(std::function<void()> task);

// Runs `task` now when called on the GTK thread, else queues it.
void runOnMain(std::function<void()> task);

}  // namespace player::shell

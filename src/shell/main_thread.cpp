#include "shell/main_thread.hpp"

#include <glib.h>

#include <thread>

namespace player::shell {

namespace {

std::thread::id gMainThread;

using Task = std::function<void()>;

gboolean runTask(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteTask(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

void markMainThread() { gMainThread = std::this_thread::get_id(); }

bool onMainThread() { return std::this_thread::get_id() == gMainThread; }

void postToMain(std::function<void()> task) {
    // An idle source attached to the default context is dispatched only by
    // the thread that runs that context's loop, whichever thread attaches it.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runTask, new Task(std::move(task)), deleteTask);
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

void runOnMain(std::function<void()> task) {
    if (onMainThread())
        task();
    else
        postToMain(std::move(task));
}

}  // namespace player::shell

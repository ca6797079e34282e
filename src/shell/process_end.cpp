#include "shell/process_end.hpp"

#include <glib.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "shell/glib_handles.hpp"
#include "shell/texts.hpp"

namespace player::shell {

namespace {

// The processes this one started (the web view's helpers), from /proc.
std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (!proc) return children;
    while (const char* entry = g_dir_read_name(proc)) {
        if (!g_ascii_isdigit(entry[0])) continue;
        gchar* stat = nullptr;
        if (!g_file_get_contents((std::string("/proc/") + entry + "/stat").c_str(), &stat, nullptr, nullptr))
            continue;
        GCharPtr owned(stat);
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
        const char* close = std::strrchr(stat, ')');
        char state = 0;
        long parent = 0;
        if (close && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self)
            children.push_back(static_cast<pid_t>(std::atol(entry)));
    }
    g_dir_close(proc);
    return children;
}

// Ends and reaps the web view's helper processes. After an exec nothing
// would reap them, and each restart would leave them behind as zombies.
void endChildProcesses() {
    std::vector<pid_t> children = childProcesses();
    for (pid_t child : children) ::kill(child, SIGTERM);
    const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!children.empty() && g_get_monotonic_time() < deadline) {
        std::erase_if(children, [](pid_t child) { return ::waitpid(child, nullptr, WNOHANG) != 0; });
        if (!children.empty()) g_usleep(10 * 1000);
    }
    for (pid_t child : children) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

}  // namespace

void relaunchSelf(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    endChildProcesses();
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv("/proc/self/exe", argv.data());
    std::cerr << kRestartFailed << std::strerror(errno) << std::endl;
    std::_Exit(1);
}

void endProcess(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace player::shell

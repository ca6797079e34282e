/*
 * Reads Linux machine facts from uname, os-release, /proc/cpuinfo, /proc/meminfo, the CPU affinity
 * mask and sysinfo, passing the text to the I/O-free parsers. Every source has a fallback, so
 * readMachineFacts never fails; missing values become defaults. It also lists mount points,
 * reports free space on a volume, and probes whether a directory is writable.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/files.hpp"
#include "platform/linux/machine_facts_parsers.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/platform.hpp"

namespace player::platform {

namespace {

using namespace linux_impl;

std::optional<std::map<std::string, std::string>> readOsRelease() {
    // The first readable file wins. When neither can be read, nullopt makes osVersionText use the
    // kernel release instead.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        if (auto text = readFile(path)) return parseOsRelease(*text);
    }
    return std::nullopt;
}

std::uint32_t countUsableCpus() {
    // The affinity mask can be larger than cpu_set_t on very big machines.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
        struct SetDeleter {
            void operator()(cpu_set_t* set) const { CPU_FREE(set); }
        };
        std::unique_ptr<cpu_set_t, SetDeleter> set(CPU_ALLOC(cpus));
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set.get());
        // The result counts the CPUs this process may run on, which can be fewer than the online
        // CPUs when affinity is restricted.
        if (sched_getaffinity(0, size, set.get()) == 0) return static_cast<std::uint32_t>(CPU_COUNT_S(size, set.get()));
        if (errno != EINVAL) break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::uint32_t>(online) : 1;
}

}  // namespace

MachineFacts readMachineFacts() {
    MachineFacts facts;
    struct utsname names {};
    const bool haveUname = uname(&names) == 0;
    const std::string release = haveUname ? names.release : "";
    facts.osName = "Linux";
    facts.osVersion = osVersionText(readOsRelease(), release);
    facts.osBuild = "Linux Kernel " + (haveUname ? release : std::string("unknown"));
    facts.architecture = architectureName(haveUname ? names.machine : "");
    // If uname fails, architectureName("") returns an empty string and the name defaults to
    // x86_64.
    if (facts.architecture.empty()) facts.architecture = "x86_64";
    facts.cpuCount = countUsableCpus();

    // sse3Supported stays nullopt on other architectures, and also when /proc/cpuinfo can't be
    // read.
    if (facts.architecture == "x86_64" || facts.architecture == "ia32") {
        // SSE3 is listed under its original name "pni" (Prescott New Instructions).
        if (auto cpuinfo = readFile("/proc/cpuinfo")) facts.sse3Supported = cpuInfoHasFlag(*cpuinfo, "pni");
    }

    MemInfo memory;
    if (auto meminfo = readFile("/proc/meminfo")) memory = parseMemInfo(*meminfo);
    struct sysinfo info {};
    const bool haveSysinfo = sysinfo(&info) == 0;
    // Values from /proc/meminfo take precedence. The sysinfo fallback counts in mem_unit units,
    // multiplied in 64 bits, and freeram is free memory only. Both values are 0 when both sources
    // fail.
    facts.totalMemoryBytes = memory.totalBytes.value_or(
        haveSysinfo ? static_cast<std::uint64_t>(info.totalram) * info.mem_unit : 0);
    facts.availableMemoryBytes = memory.availableBytes.value_or(
        haveSysinfo ? static_cast<std::uint64_t>(info.freeram) * info.mem_unit : 0);
    return facts;
}

std::vector<std::filesystem::path> listMountPoints() {
    std::vector<std::filesystem::path> out;
    auto text = readFile("/proc/self/mounts");
    // An unreadable mounts file yields an empty list, so chooseVolume then finds no volume.
    if (!text) return out;
    for (auto& point : parseMountPoints(*text)) out.emplace_back(std::move(point));
    return out;
}

std::optional<std::uint64_t> volumeFreeBytes(const std::filesystem::path& mountPoint) {
    struct statvfs info {};
    if (statvfs(mountPoint.c_str(), &info) != 0) return std::nullopt;
    // f_bfree counts all free blocks, including those reserved for the superuser, in units of
    // f_frsize.
    return static_cast<std::uint64_t>(info.f_bfree) * static_cast<std::uint64_t>(info.f_frsize);
}

bool probeWritable(const std::filesystem::path& directory) {
    if (!createDirectories(directory)) return false;
    // The process id in the name keeps concurrent processes apart. O_EXCL makes a leftover file of
    // that name count as not writable.
    const std::filesystem::path probe = directory / (".write-test-" + std::to_string(::getpid()));
    UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) return false;
    // Writability also requires that the probe file can be removed.
    return ::unlink(probe.c_str()) == 0;  // deleted while still open; closed on return
}

}  // namespace player::platform

/*
 * Linux whole-file helpers built on raw POSIX descriptors. Each descriptor is held in a UniqueFd,
 * so it is closed on every early return. All failures come out of ioError as "path: strerror
 * text", or from the error_code message for directory creation.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/linux/unique_fd.hpp"

namespace player::platform {

namespace {

using linux_impl::UniqueFd;

Error ioError(const std::filesystem::path& path, int error) {
    return fail(path.string() + ": " + std::strerror(error));
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return ioError(path, errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return ioError(path, errno);
    // Directories fail with EISDIR and any other non-regular file, such as a FIFO or device, fails
    // with EINVAL before any read.
    if (!S_ISREG(info.st_mode)) return ioError(path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    std::string out;
    // st_size is only a capacity hint. Reading continues until read returns 0, so /proc files,
    // which report size 0, are still read in full.
    if (info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ioError(path, errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

Status writeFile(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
    UniqueFd fd;
    do {
        // The mode takes effect only when the file is created, reduced by the umask. An existing
        // file keeps its permissions.
        fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode)));
    } while (!fd && errno == EINTR);
    if (!fd) return ioError(path, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ioError(path, errno);
        }
        // write may be partial, so the loop advances by the count actually written until every
        // byte is out.
        done += static_cast<std::size_t>(n);
    }
    // A failed close can report a delayed write error; EINTR leaves the
    // descriptor closed on Linux, so it is not retried.
    if (fd.close() != 0 && errno != EINTR) return ioError(path, errno);
    return {};
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The error names the destination path. rename replaces an existing target in one step.
    if (::rename(from.c_str(), to.c_str()) != 0) return ioError(to, errno);
    return {};
}

Status createDirectories(const std::filesystem::path& directory) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    // An already existing directory is not an error for create_directories.
    if (ec) return fail(directory.string() + ": " + ec.message());
    return {};
}

}  // namespace player::platform

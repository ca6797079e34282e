// The media cache against reference tools, in one run on this machine:
//   1. the loopback media server vs nginx (keep-alive off) serving the same
//      files: one 256 MiB GET (curl), and random 64 KiB ranges with 8
//      concurrent clients (wrk);
//   2. cache_media of a 512 MiB file from nginx vs `curl -o` of the same
//      file, and the growth of resident memory during the download;
//   3. scan_media_files of 20 files of 100 MiB vs reading their 16 MiB
//      samples with dd.
// Every generated file lives in a temporary folder that is removed at the end.
//
//   cache_bench [--quick]      (--quick: smaller files, shorter runs)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cache/local_media_server.hpp"
#include "cache/media_cache.hpp"
#include "cache/media_download.hpp"
#include "cache/media_inspection.hpp"
#include "core/sha256.hpp"

// The process environment, handed to posix_spawn for the nginx child.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Upper middle element for even counts. rounds is at least 2, so the vector is never empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the command through the shell and returns its standard output. stderr is captured only when
// the command redirects it (wrk's does). If popen fails it returns an empty string, and the exit
// status is never checked.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// Writes `size` bytes of pseudo-random data (incompressible, fast to make).
void makeFile(const fs::path& path, std::uint64_t size, unsigned seed) {
    std::vector<std::uint64_t> block(kMiB / 8);
    std::mt19937_64 rng(seed);
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t done = 0; done < size; done += kMiB) {
        for (auto& w : block) w = rng();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(kMiB, size - done)));
    }
}

// Binds a loopback socket to port 0 so the kernel picks a free port, reads that port with
// getsockname, then closes the socket and returns the port.
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

class Nginx {
public:
    // Writes a config into dir for an nginx that stays in the foreground (so pid_ is its master
    // process). Keep-alive is off (keepalive_timeout 0), every temp and log path points into dir,
    // and root is served as static files on the chosen loopback port.
    Nginx(const fs::path& dir, const fs::path& root) : port_(freePort()) {
        const fs::path conf = dir / "nginx.conf";
        std::ofstream c(conf);
        c << "daemon off;\nmaster_process on;\nworker_processes auto;\nuser root;\n"
          << "pid " << (dir / "nginx.pid").string() << ";\n"
          << "error_log " << (dir / "nginx-error.log").string() << ";\n"
          << "events { worker_connections 1024; }\n"
          << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 0;\n"
          << "  default_type application/octet-stream;\n"
          << "  client_body_temp_path " << (dir / "ngx-body").string() << ";\n"
          << "  proxy_temp_path " << (dir / "ngx-proxy").string() << ";\n"
          << "  fastcgi_temp_path " << (dir / "ngx-fcgi").string() << ";\n"
          << "  uwsgi_temp_path " << (dir / "ngx-uwsgi").string() << ";\n"
          << "  scgi_temp_path " << (dir / "ngx-scgi").string() << ";\n"
          << "  server { listen 127.0.0.1:" << port_ << "; root " << root.string() << "; }\n}\n";
        c.close();
        // Named locals are needed because argv must hold non-const char pointers into them.
        std::string nginx = "/usr/sbin/nginx", p = "-p", prefix = dir.string(), cflag = "-c", cpath = conf.string();
        char* argv[] = {nginx.data(), p.data(), prefix.data(), cflag.data(), cpath.data(), nullptr};
        if (::posix_spawn(&pid_, nginx.c_str(), nullptr, nullptr, argv, environ) != 0) {
            std::fprintf(stderr, "cannot start nginx\n");
            std::exit(1);
        }
        // Ready when it accepts connections.
        for (int i = 0; i < 200; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(port_);
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            ::close(fd);
            if (up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::fprintf(stderr, "nginx did not come up (see %s)\n", (dir / "nginx-error.log").c_str());
        std::exit(1);
    }
    // SIGQUIT asks nginx to shut down gracefully, and waitpid reaps the master process.
    ~Nginx() {
        ::kill(pid_, SIGQUIT);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::uint16_t port_;
    pid_t pid_ = 0;
};

// Seconds for `curl` to fetch `url` into `out` (/dev/null for a plain GET).
double curlSeconds(const std::string& url, const std::string& out) {
    const std::string r = run("curl -s -o " + out + " -w '%{time_total} %{http_code}' " + url);
    double seconds = 0;
    int code = 0;
    if (std::sscanf(r.c_str(), "%lf %d", &seconds, &code) != 2 || code / 100 != 2) {
        std::fprintf(stderr, "curl failed for %s: %s\n", url.c_str(), r.c_str());
        std::exit(1);
    }
    return seconds;
}

// Runs wrk with 2 threads and 8 connections. The path and file size reach the Lua script through
// the BENCH_PATH and BENCH_SIZE environment variables. The result is the number after
// "Requests/sec:" (13 characters long). Any "Non-2xx" line counts as failure and ends the program.
double wrkRequestsPerSecond(const std::string& url, const std::string& path, std::uint64_t size,
                            const std::string& script, int seconds) {
    const std::string r = run("BENCH_PATH='" + path + "' BENCH_SIZE=" + std::to_string(size) +
                              " wrk -t2 -c8 -d" + std::to_string(seconds) + "s -s " + script + " " + url + " 2>&1");
    const auto at = r.find("Requests/sec:");
    if (at == std::string::npos || r.find("Non-2xx") != std::string::npos) {
        std::fprintf(stderr, "wrk failed:\n%s\n", r.c_str());
        std::exit(1);
    }
    return std::atof(r.c_str() + at + 13);
}

// The second field of /proc/self/statm is resident pages, multiplied here by the page size.
std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The digest pass of cache_media: the file read in 64 KiB blocks.
void hashFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> block(65536);
    player::Sha256 hash;
    // The gcount check lets the final partial block through even after read fails at end of file.
    // The digest itself is thrown away.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        hash.update(block.data(), static_cast<std::size_t>(in.gcount()));
    (void)hash.finishHex();
}

// ratio is ours / reference. goal is only printed and never checked.
void printRatio(const char* what, double ours, double reference, const char* unit, double goal) {
    std::printf("  %-44s ours %10.1f %-6s reference %10.1f %-6s ratio %.2f (goal >= %.2f)\n", what, ours, unit,
                reference, unit, ours / reference, goal);
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is looked at.
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    const std::uint64_t bigSize = (quick ? 64 : 256) * kMiB;
    const std::uint64_t downloadSize = (quick ? 128 : 512) * kMiB;
    const int scanFiles = quick ? 5 : 20;
    const std::uint64_t scanSize = (quick ? 40 : 100) * kMiB;
    const int rounds = quick ? 2 : 3;
    const int wrkSeconds = quick ? 3 : 8;
    // Ignores SIGPIPE, so a write to a socket the client already closed returns an error instead
    // of killing the process.
    signal(SIGPIPE, SIG_IGN);

    std::string pattern = (fs::temp_directory_path() / "player-cache-bench-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern in place, so pattern becomes the created folder's
    // path.
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    const fs::path www = dir / "www";
    fs::create_directories(www);
    std::printf("files in %s\n", dir.c_str());
    makeFile(www / "big.mp4", bigSize, 1);
    makeFile(www / "download.mp4", downloadSize, 2);

    auto opened = player::cache::openMediaCache(dir / "cache");
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.message().c_str());
        return 1;
    }
    // A shared_ptr, because startLocalMediaServer takes the cache as well.
    std::shared_ptr<player::cache::MediaCache> cache(std::move(opened.value()));
    const std::string key = player::sha256Hex("big");
    const fs::path cached = cache->mediaDir() / (key + ".mp4");
    // The hard link needs both paths on one filesystem, which holds because both lie under dir.
    fs::create_hard_link(www / "big.mp4", cached);  // the very same bytes for both servers
    (void)cache->upsertEntry({key, "big", cached.string(), static_cast<std::int64_t>(bigSize), key});
    auto server = player::cache::startLocalMediaServer(cache);
    if (!server) {
        std::fprintf(stderr, "%s\n", server.message().c_str());
        return 1;
    }
    const std::string ours = server.value()->baseUrl();
    {
        Nginx nginx(dir, www);
        const std::string theirs = nginx.baseUrl();

        // 1a. One large GET, warm page cache, alternating servers.
        curlSeconds(theirs + "/big.mp4", "/dev/null");
        std::vector<double> oursGet, theirsGet;
        for (int i = 0; i < rounds; ++i) {
            // Servers alternate within each round, so drift in machine load hits both sides alike.
            oursGet.push_back(curlSeconds(ours + "/media/" + key, "/dev/null"));
            theirsGet.push_back(curlSeconds(theirs + "/big.mp4", "/dev/null"));
        }
        const double mb = static_cast<double>(bigSize) / kMiB;
        std::printf("\nLoopback media server vs nginx (same %llu MiB file, keep-alive off)\n",
                    static_cast<unsigned long long>(bigSize / kMiB));
        // Throughput is MiB over the median seconds: 256 MiB in 0.5 s is 512 MiB/s.
        printRatio("one GET, throughput (median)", mb / median(oursGet), mb / median(theirsGet), "MiB/s", 0.8);

        // 1b. Random 64 KiB ranges, 8 concurrent clients.
        const std::string script = CACHE_BENCH_LUA;
        const double oursRps = wrkRequestsPerSecond(ours, "/media/" + key, bigSize, script, wrkSeconds);
        const double theirsRps = wrkRequestsPerSecond(theirs, "/big.mp4", bigSize, script, wrkSeconds);
        printRatio("random 64 KiB ranges, 8 clients", oursRps, theirsRps, "req/s", 0.8);

        // 2. cache_media vs curl -o, both writing to the same disk.
        const std::string source = theirs + "/download.mp4";
        // Warm-up fetch, so the source file is in the page cache before any timing.
        curlSeconds(source, "/dev/null");
        std::vector<double> oursDl, curlDl, hashPass;
        std::int64_t rssGrowth = 0;
        for (int i = 0; i < rounds; ++i) {
            const fs::path out = dir / "curl-out.mp4";
            curlDl.push_back(curlSeconds(source, out.string()));
            fs::remove(out);

            // A new cache folder every round, so each cacheMedia call downloads the whole file.
            const fs::path cacheDir = dir / ("dl-cache-" + std::to_string(i));
            auto dl = player::cache::openMediaCache(cacheDir);
            if (!dl) return 1;
            std::atomic<bool> done{false};
            const std::int64_t before = residentBytes();
            // The sampler polls every 2 ms, so a spike shorter than that can fall between samples.
            std::atomic<std::int64_t> peak{before};
            std::thread sampler([&] {
                while (!done) {
                    const std::int64_t now = residentBytes();
                    if (now > peak) peak = now;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
            const auto start = Clock::now();
            auto r = player::cache::cacheMedia(**dl, ours, {source, "video", std::nullopt}, {~0ull, ~0ull});
            oursDl.push_back(secondsSince(start));
            done = true;
            sampler.join();
            if (!r) {
                std::fprintf(stderr, "cache_media failed: %s\n", r.message().c_str());
                return 1;
            }
            // Keeps the largest growth over all rounds, measured from each round's own starting
            // value.
            rssGrowth = std::max(rssGrowth, peak.load() - before);
            // What the digest pass over the finished file costs on its own.
            const auto hashStart = Clock::now();
            // Hashes the finished file again by itself, to estimate how much of cacheMedia's time
            // the digest takes.
            hashFile(dl.value()->mediaDir() / (r->key + ".mp4"));
            hashPass.push_back(secondsSince(hashStart));
            // Closes this cache before its folder is deleted.
            dl.value().reset();
            fs::remove_all(cacheDir);
        }
        const double dmb = static_cast<double>(downloadSize) / kMiB;
        std::printf("\ncache_media vs curl -o (%llu MiB from nginx, written to disk; ours includes the SHA-256 pass)\n",
                    static_cast<unsigned long long>(downloadSize / kMiB));
        printRatio("download throughput (median)", dmb / median(oursDl), dmb / median(curlDl), "MiB/s", 0.9);
        // The "without it" ratio is curl / (ours − hash). With curl 1.0 s, ours 1.2 s and hash 0.4
        // s it is 1.0 / 0.8 = 1.25. The 0.001 s floor keeps the divisor positive.
        std::printf("  %-44s %.2f s of %.2f s; without it the ratio would be %.2f\n",
                    "SHA-256 pass alone (median)", median(hashPass), median(oursDl),
                    median(curlDl) / std::max(0.001, median(oursDl) - median(hashPass)));
        std::printf("  %-44s %.1f MiB (goal < 32 MiB)\n", "resident memory growth during cache_media",
                    static_cast<double>(rssGrowth) / kMiB);
    }
    // Stops the media server before the files it serves are removed.
    server.value().reset();
    fs::remove(www / "download.mp4");
    fs::remove(www / "big.mp4");
    // The hard link is a separate name for the same data, so it is removed on its own.
    fs::remove(cached);

    // 3. scan_media_files vs dd of the same samples, warm page cache.
    std::vector<std::string> paths;
    // All dd commands go into one shell string, so each timed run starts a single shell.
    std::string ddScript;
    for (int i = 0; i < scanFiles; ++i) {
        const fs::path p = www / ("scan-" + std::to_string(i) + ".mp4");
        makeFile(p, scanSize, 100 + static_cast<unsigned>(i));
        paths.push_back(p.string());
    }
    // The head, then the tail from its byte offset.
    for (const auto& p : paths) {
        // Reads the first 8 MiB, then the last 8 MiB by starting at byte scanSize − 8 MiB
        // (skip_bytes makes skip a byte count). A 100 MiB file gives skip=96468992, 92 MiB. That
        // is 16 MiB per file.
        ddScript += "dd if=" + p + " of=/dev/null bs=8M count=1 status=none; ";
        ddScript += "dd if=" + p + " of=/dev/null bs=8M count=1 skip=" + std::to_string(scanSize - 8 * kMiB) +
                    " iflag=skip_bytes status=none; ";
    }
    // Warm-up pass of both sides, so timed runs read from the page cache.
    run(ddScript);
    (void)player::cache::scanMediaFiles(paths);
    std::vector<double> oursScan, ddScan;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        run(ddScript);
        ddScan.push_back(secondsSince(start));
        start = Clock::now();
        const auto records = player::cache::scanMediaFiles(paths);
        oursScan.push_back(secondsSince(start));
        // Every round must return one record per path, and the first record must carry the MP4
        // heuristic label. Otherwise the program exits with 1.
        if (records.size() != paths.size() || records[0].inspection != "MP4 box signature heuristic") return 1;
    }
    std::printf("\nscan_media_files vs dd of the 16 MiB samples (%d files of %llu MiB, warm page cache)\n", scanFiles,
                static_cast<unsigned long long>(scanSize / kMiB));
    // Files per second is the file count over the median time. A goal of 0.0 means none is set.
    printRatio("files per second (median)", scanFiles / median(oursScan), scanFiles / median(ddScan), "files/s",
               0.0);

    // With an error_code, remove_all reports failure there instead of throwing.
    std::error_code ec;
    // Drops the cache before its folder under dir is deleted.
    cache.reset();
    fs::remove_all(dir, ec);
    return 0;
}

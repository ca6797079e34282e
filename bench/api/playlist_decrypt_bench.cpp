// Decrypting a 5 MB encrypted playlist: decryptPlaylist against the openssl
// command-line tool plus a JSON parse of the same bytes, timed in one run.
//
// Usage: playlist_decrypt_bench [rounds]   (default 9)
// Prints the median of each side and their ratio (decryptPlaylist / reference).

#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/playlist.hpp"
#include "config/build_settings.hpp"
#include "core/base64.hpp"
#include "core/json.hpp"

// The process environment, handed to posix_spawnp so the openssl child runs with the same
// environment (PATH included) as this benchmark.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Target length of the Base64 text. main turns it into a plaintext length with /4*3, because
// Base64 writes 4 characters per 3 bytes: 5,000,000 / 4 * 3 = 3,750,000 bytes of JSON before
// padding and line breaks are added.
constexpr std::size_t kTargetBase64Bytes = 5 * 1000 * 1000;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the vector by value, so the caller's order is kept. For an even count it returns the upper
// middle: 4 values give index 2. main always runs at least one round, so the vector is never empty
// here.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Two lowercase hex digits per byte, high nibble first: byte 0xA5 becomes "a5". This is the form
// openssl takes for -K and -iv.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A playlist of many items, about `plainBytes` long.
std::string makePlaylist(std::size_t plainBytes) {
    player::Json items = player::Json::array();
    std::size_t size = 0;
    // Each item adds its compact dump length plus 1 for the separating comma. The loop stops as
    // soon as the running total reaches plainBytes, so the result ends slightly above the target
    // once the outer object is added.
    for (int i = 0; size < plainBytes; ++i) {
        player::Json item = {
            {"id", i},
            {"type", 1 + i % 6},
            {"name", "节目 " + std::to_string(i) + " 的画面"},
            {"url", "http://cdn.example/media/" + std::to_string(i) + "/clip-1080p.mp4"},
            {"duration", 15000 + i % 7},
            {"md5", "d41d8cd98f00b204e9800998ecf8427e"},
            {"startTime", "2024-01-01 08:00:00"},
            {"endTime", "2030-12-31 23:59:59"},
            {"fontSize", 32.5},
            {"visible", i % 2 == 0},
        };
        size += item.dump().size() + 1;
        items.push_back(std::move(item));
    }
    // The item array goes under "Programs_Main", next to a "playConfig" object whose "syncPlay" is
    // null.
    player::Json playlist = {{"Programs_Main", std::move(items)}, {"playConfig", {{"syncPlay", nullptr}}}};
    return playlist.dump();
}

std::string encrypt(const std::string& plain) {
    const auto& s = player::config::buildSettings();
    // The EVP_CIPHER_CTX_free deleter releases the context on every exit, including the throw
    // below.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // CBC with block padding adds at most one 16-byte block, so plaintext size + 32 leaves room
    // for Update and Final together.
    std::string out(plain.size() + 32, '\0');
    int n = 0;
    int m = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(s.playlistKey.data()),
                           reinterpret_cast<const unsigned char*>(s.playlistIv.data())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), o + n, &m) != 1)
        throw std::runtime_error("encryption failed");
    // n bytes come from Update and m from Final. The resize drops the unused tail of the buffer.
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Base64 in lines of 64, the layout the openssl tool reads and writes.
std::string wrapLines(const std::string& text) {
    std::string out;
    // One newline for every 64-character line, plus one for a short last line.
    out.reserve(text.size() + text.size() / 64 + 1);
    // append clamps its count at the end of the text, so the last line may be short: 130
    // characters give lines of 64, 64 and 2.
    for (std::size_t i = 0; i < text.size(); i += 64) {
        out.append(text, i, 64);
        out += '\n';
    }
    return out;
}

// Reads the whole file in binary mode into one string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the openssl tool to decrypt `input` into `output`.
void runOpenssl(const std::filesystem::path& input, const std::filesystem::path& output) {
    const auto& s = player::config::buildSettings();
    // Decrypt (-d) Base64 input (-a) with the same key and IV that encrypt takes from the build
    // settings, given as hex.
    std::vector<std::string> args = {"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-K", hex(s.playlistKey),
                                     "-iv", hex(s.playlistIv), "-in", input.string(), "-out", output.string()};
    std::vector<char*> argv;
    // argv points into the strings in args, so args must stay alive until the spawn returns.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp looks up "openssl" along PATH.
    if (posix_spawnp(&pid, "openssl", nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start openssl");
    int status = 0;
    // Throws if waitpid fails, the child did not exit normally (for example, a signal ended it),
    // or its exit code is nonzero.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl failed");
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes atoi return 0, which max clamps to 1 round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    // The process id in the folder name keeps two runs at the same time from sharing files.
    const auto dir = std::filesystem::temp_directory_path() / ("playlist-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto input = dir / "playlist.b64";
    const auto output = dir / "playlist.json";

    const std::string plain = makePlaylist(kTargetBase64Bytes / 4 * 3);
    // Encrypt, then Base64, then wrap in 64-character lines. decryptPlaylist gets this exact text,
    // and openssl reads the same bytes from the file.
    const std::string text = wrapLines(player::base64Encode(encrypt(plain)));
    { std::ofstream(input, std::ios::binary) << text; }

    // Both sides must agree before they are timed.
    auto ours = player::api::decryptPlaylist(text);
    runOpenssl(input, output);
    // Compares parsed JSON values, not bytes, so differences in formatting between the two outputs
    // do not count.
    if (!ours.ok() || *ours != player::Json::parse(readFile(output))) {
        std::cerr << "decryptPlaylist and the reference disagree: " << (ours.ok() ? "" : ours.message()) << "\n";
        return 1;
    }

    std::vector<double> oursMs, opensslMs, parseMs, referenceMs;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        // decryptPlaylist is timed on its own. The reference side is timed as the openssl process
        // (spawn, decrypt, write the file) plus parseJson. Reading the file back counts on neither
        // side.
        auto value = player::api::decryptPlaylist(text);
        oursMs.push_back(msSince(start));
        if (!value.ok()) return 1;

        start = Clock::now();
        runOpenssl(input, output);
        const double tool = msSince(start);
        const std::string decrypted = readFile(output);
        start = Clock::now();
        auto parsed = player::parseJson(decrypted);
        const double parse = msSince(start);
        if (!parsed.ok()) return 1;
        opensslMs.push_back(tool);
        parseMs.push_back(parse);
        // Stores the per-round sum, so the reported reference median is the median of the sums.
        // That need not equal the openssl median plus the parse median.
        referenceMs.push_back(tool + parse);
    }
    std::filesystem::remove_all(dir);

    const double o = median(oursMs);
    const double r = median(referenceMs);
    std::printf("playlist: %.2f MB Base64 text, %.2f MB JSON, %d rounds\n", text.size() / 1e6, plain.size() / 1e6,
                rounds);
    std::printf("decryptPlaylist                              median %8.1f ms\n", o);
    std::printf("openssl enc -d -aes-128-cbc -a + JSON parse  median %8.1f ms  (openssl %.1f ms, parse %.1f ms)\n", r,
                median(opensslMs), median(parseMs));
    // A ratio below 1 means decryptPlaylist took less time than the reference.
    std::printf("ratio decryptPlaylist / reference: %.2f\n", o / r);
    return 0;
}

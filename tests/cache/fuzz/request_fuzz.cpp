// Mutational fuzzer for the loopback media server's request handling: the
// request parser, parseRange, and the whole answer path of one connection
// (over a socket pair, against a real cache in a temporary folder). Built
// with AddressSanitizer and UndefinedBehaviorSanitizer; any report or broken
// invariant aborts.
//
//   cache_request_fuzz SECONDS [SEED]
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cache/media_cache.hpp"
#include "cache/media_request.hpp"
#include "core/sha256.hpp"

namespace cache = player::cache;

namespace {

// Prints the broken rule and the whole input as hex bytes to stderr, then aborts, so the run stops
// with the reproducing input in its output.
[[noreturn]] void violated(const char* what, const std::string& input) {
    std::fprintf(stderr, "invariant broken: %s\ninput (%zu bytes):", what, input.size());
    for (unsigned char c : input) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

// File sizes to check ranges against, from zero up to the top two values of uint64, where end
// arithmetic is most likely to overflow.
const std::uint64_t kSizes[] = {0, 1, 2, 999, 1000, 65536, 1ull << 40, UINT64_MAX - 1, UINT64_MAX};

// Any range that parseRange accepts must have first no greater than last and lie inside the file;
// for size 0 the only acceptable answer is 0-0.
void checkRange(std::string_view value, std::uint64_t size, const std::string& input) {
    const auto r = cache::parseRange(value, size);
    if (!r) return;
    if (r->first > r->last) violated("range first after last", input);
    if (size == 0 ? (r->first != 0 || r->last != 0) : r->last >= size) violated("range outside the file", input);
}

// A cache holding three keyed rows: fullKey has a 1000-byte file, emptyKey an empty file, and
// goneKey a row whose file is never written.
struct Fixture {
    std::filesystem::path dir;
    std::unique_ptr<cache::MediaCache> cache;
    std::string fullKey, emptyKey, goneKey;
    std::string fullBytes;
};

Fixture makeFixture() {
    Fixture f;
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable buffer; failure aborts.
    std::string pattern = (std::filesystem::temp_directory_path() / "player-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    f.dir = pattern;
    auto opened = cache::openMediaCache(f.dir);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.message().c_str());
        std::exit(2);
    }
    f.cache = std::move(opened.value());
    // The 1000 bytes cycle through a to z, so any slice of an answer can be compared against
    // fullBytes by offset.
    for (int i = 0; i < 1000; ++i) f.fullBytes.push_back(static_cast<char>('a' + i % 26));
    auto add = [&](const std::string& name, const std::string& ext, const std::string* bytes) {
        const std::string key = player::sha256Hex(name);
        const auto path = f.cache->mediaDir() / (key + "." + ext);
        if (bytes) std::ofstream(path, std::ios::binary) << *bytes;
        (void)f.cache->upsertEntry({key, name, path.string(), bytes ? static_cast<std::int64_t>(bytes->size()) : 0, key});
        return key;
    };
    const std::string empty;
    f.fullKey = add("full", "mp4", &f.fullBytes);
    f.emptyKey = add("empty", "png", &empty);
    f.goneKey = add("gone", "jpg", nullptr);
    return f;
}

// Sends `input` on one end of a socket pair, lets the server answer on the
// other, and checks the answer's shape. Returns a short signature of it.
std::string exchange(Fixture& f, const std::string& input) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
    // Enlarged buffers plus the 60000-byte cap let the whole request sit in the socket before the
    // server reads it, and let the whole answer wait unread until the server returns.
    const int bigger = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &bigger, sizeof bigger);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &bigger, sizeof bigger);
    const std::string sent = input.substr(0, 60000);
    if (::send(pair[0], sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) std::abort();
    ::shutdown(pair[0], SHUT_WR);
    // The server runs on this thread to completion before anything is read; the answer for the
    // largest file, 1000 bytes, fits easily in the 1 MiB receive buffer.
    cache::serveMediaConnection(pair[1], *f.cache);
    ::close(pair[1]);
    std::string answer;
    char buf[8192];
    ssize_t n;
    while ((n = ::recv(pair[0], buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
    ::close(pair[0]);

    // A connection closed without a single byte is an allowed outcome with its own signature.
    if (answer.empty()) return "closed";
    const auto end = answer.find("\r\n\r\n");
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) violated("malformed answer", input);
    const std::string head = answer.substr(0, end + 4);
    const std::string body = answer.substr(end + 4);
    const auto lengthAt = head.find("\r\nContent-Length: ");
    if (lengthAt == std::string::npos) violated("no Content-Length", input);
    // 18 is the length of "\r\nContent-Length: ", so the number starts right after it; stoull
    // stops at the following CR.
    const std::uint64_t length = std::stoull(head.substr(lengthAt + 18));
    // Offset 9 skips "HTTP/1.1 " to reach the three status digits.
    const std::string status = head.substr(9, 3);
    // A HEAD answer has no body; any other body is exactly as long as announced.
    if (!body.empty() && body.size() != length) violated("body length differs from Content-Length", input);
    if (status == "206") {
        const auto cr = head.find("\r\nContent-Range: bytes ");
        if (cr == std::string::npos) violated("206 without Content-Range", input);
        unsigned long long first = 0, last = 0, total = 0;
        // 23 is the length of "\r\nContent-Range: bytes ".
        if (std::sscanf(head.c_str() + cr + 23, "%llu-%llu/%llu", &first, &last, &total) != 3)
            violated("unreadable Content-Range", input);
        // Only ranges over the 1000-byte file have known bytes; for example, "bytes 100-199/1000"
        // must carry fullBytes.substr(100, 100).
        if (total == 1000 && !body.empty() && body != f.fullBytes.substr(first, last - first + 1))
            violated("206 body differs from the file's bytes", input);
    } else if (status == "200") {
        if (!body.empty() && body != f.fullBytes) violated("200 body is not the whole file", input);
    } else if (length != 0 || !body.empty()) {
        violated("empty answer with a body", input);
    }
    // The signature is the status digits plus "r" when a Content-Range header is present, for
    // example "206r".
    return status + (head.find("Content-Range") != std::string::npos ? "r" : "");
}

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    // Returns a uniform value in [0, n-1], and 0 when n is 0, so empty strings and corpora never
    // build an invalid distribution.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    std::string mutate(std::string s, const std::vector<std::string>& corpus, const std::vector<std::string>& tokens) {
        // Applies between one and six edits, each drawn from eight kinds.
        const std::size_t rounds = 1 + below(6);
        for (std::size_t r = 0; r < rounds; ++r) {
            switch (below(8)) {
                case 0:  // flip a bit
                    if (!s.empty()) s[below(s.size())] ^= static_cast<char>(1 << below(8));
                    break;
                case 1:  // set a random byte
                    if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
                    break;
                case 2:  // insert a dictionary token
                    s.insert(below(s.size() + 1), tokens[below(tokens.size())]);
                    break;
                case 3:  // erase a span
                    if (!s.empty()) {
                        const std::size_t at = below(s.size());
                        // The erased span starts inside the string and is at most 16 bytes, and
                        // never longer than the bytes left after at.
                        s.erase(at, 1 + below(std::min<std::size_t>(16, s.size() - at)));
                    }
                    break;
                case 4:  // duplicate a span
                    if (!s.empty()) {
                        const std::size_t at = below(s.size());
                        // substr clamps a length that runs past the end, so the copied span may be
                        // shorter than the one drawn.
                        s.insert(below(s.size() + 1), s.substr(at, 1 + below(32)));
                    }
                    break;
                case 5: {  // splice with another input
                    const std::string& other = corpus[below(corpus.size())];
                    // Keeps a random prefix of s and appends a random suffix of another corpus
                    // entry; either part may be empty.
                    s = s.substr(0, below(s.size() + 1)) + other.substr(below(other.size() + 1));
                    break;
                }
                case 6:  // a run of digits
                    s.insert(below(s.size() + 1), std::string(1 + below(24), static_cast<char>('0' + below(10))));
                    break;
                default:  // grow towards and past the single read's size
                    // Only one time in sixteen does this kind append a run of up to 19999 copies
                    // of one byte, producing inputs longer than the server's single read.
                    if (below(16) == 0) s.append(below(20000), static_cast<char>(below(256)));
                    break;
            }
        }
        return s;
    }

private:
    std::mt19937_64 rng_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SECONDS [SEED]\n", argv[0]);
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    // Without a seed argument, one is drawn from random_device; it is printed at the end so the
    // run can be repeated.
    const std::uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    Fixture f = makeFixture();

    // The insertion dictionary: request words, the fixture keys, line endings, header names in
    // three cases, range syntax, numbers around the uint64 limit and around 1000, assorted
    // non-ASCII bytes, and a NUL.
    const std::vector<std::string> tokens = {
        "GET ",     "HEAD ",        "OPTIONS ",  "POST ",      "/media/",    f.fullKey,     f.emptyKey,
        f.goneKey,  " HTTP/1.1",    "\r\n",      "\n",         "\r",         "Range: ",     "range: ",
        "RANGE: ",  "bytes=",       "-",         "+",          ",",          " ",           "\t",
        "?t=1",     "\xe3\x80\x80", "\xc2\xa0",  "\xff",       "\xc3",       "18446744073709551615",
        "18446744073709551616",     "999",       "1000",       "0",          "\xe2\x80\xa8", std::string(1, '\0'),
    };
    // The starting corpus: requests for each fixture entry with and without ranges, plus OPTIONS,
    // POST and an empty input.
    std::vector<std::string> corpus = {
        "GET /media/" + f.fullKey + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        "GET /media/" + f.fullKey + " HTTP/1.1\r\nRange: bytes=100-199\r\n\r\n",
        "GET /media/" + f.fullKey + " HTTP/1.1\r\nrange: bytes=-100\r\n\r\n",
        "HEAD /media/" + f.fullKey + " HTTP/1.1\r\nRange: bytes=+5-+9\r\n\r\n",
        "GET /media/" + f.emptyKey + " HTTP/1.1\r\nRange: bytes=-1\r\n\r\n",
        "GET /media/" + f.goneKey + " HTTP/1.1\r\n\r\n",
        "OPTIONS * HTTP/1.1\r\n\r\n",
        "POST /media/x HTTP/1.1\r\n\r\n",
        "",
    };
    const std::string rangeSeeds[] = {"bytes=0-", "bytes=-0", "bytes=5-2", "bytes=+1-+2", "bytes=0-99,200-299"};

    Mutator m(seed);
    std::set<std::string> signatures;
    std::uint64_t parsed = 0, exchanged = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        // The parsers are cheap: many inputs for each full exchange.
        for (int i = 0; i < 32; ++i, ++parsed) {
            // Each input is parsed and routed, then checkRange runs at every size on a mutated
            // range value, on the raw input itself, and on any Range header the parser found.
            const std::string input = m.mutate(corpus[m.below(corpus.size())], corpus, tokens);
            const cache::MediaRequest request = cache::parseMediaRequest(input);
            (void)cache::routeMediaRequest(request);
            const std::string rangeValue = m.mutate(rangeSeeds[m.below(std::size(rangeSeeds))], corpus, tokens);
            for (std::uint64_t size : kSizes) {
                checkRange(rangeValue, size, rangeValue);
                checkRange(input, size, input);
                if (request.range) checkRange(*request.range, size, input);
            }
        }

        const std::string input = m.mutate(corpus[m.below(corpus.size())], corpus, tokens);
        const cache::MediaRequest request = cache::parseMediaRequest(input);
        const auto decision = cache::routeMediaRequest(request);
        // The signature of a full exchange joins the answer's shape, the route number, whether a
        // Range header was read (R), and whether it parses against the 1000-byte file (r).
        const auto range = cache::parseRange(request.range, 1000);
        const std::string signature = exchange(f, input) + "|" + std::to_string(static_cast<int>(decision.route)) +
                                      (request.range ? "R" : "-") + (range ? "r" : "-");
        // Growth is bounded: the corpus stops at 4096 entries and takes only inputs under 30000
        // bytes.
        ++exchanged;
        // Keep inputs that led somewhere new, and a few others.
        if ((signatures.insert(signature).second || m.below(256) == 0) && corpus.size() < 4096 &&
            input.size() < 30000)
            corpus.push_back(input);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.1f s (seed %llu): %llu inputs parsed, %llu full exchanges, corpus %zu, answer kinds %zu; "
                "no crash, no report\n",
                took, static_cast<unsigned long long>(seed), static_cast<unsigned long long>(parsed),
                static_cast<unsigned long long>(exchanged), corpus.size(), signatures.size());
    std::error_code ec;
    // The cache is closed before its folder is removed; errors from remove_all land in ec and are
    // ignored.
    f.cache.reset();
    std::filesystem::remove_all(f.dir, ec);
    return 0;
}

// Runs cache_media for each address on the command line against the cache
// in the given folder, one after the other; the reliability test kills it
// in the middle of a download.
#include <cstdio>
#include <string>

#include "cache/media_cache.hpp"
#include "cache/media_download.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s CACHE_DIR URL...\n", argv[0]);
        return 2;
    }
    auto cache = player::cache::openMediaCache(argv[1]);
    if (!cache) {
        std::fprintf(stderr, "%s\n", cache.message().c_str());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        auto r = player::cache::cacheMedia(**cache, "http://127.0.0.1:1", {argv[i], "video", std::nullopt},
                                           {~0ull, ~0ull});
        if (!r) {
            std::fprintf(stderr, "%s\n", r.message().c_str());
            return 1;
        }
        std::printf("%s\n", r->key.c_str());
        std::fflush(stdout);
    }
    return 0;
}

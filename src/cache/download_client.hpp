// The HTTP client used only for media downloads: blocking GETs whose head
// and body are handed to a sink as they arrive (never collected in memory).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace player::cache {

// The head of the final response (redirects already followed).
struct ResponseHead {
    int status = 0;
    std::string reason;                       // as the server wrote it
    std::optional<std::string> contentType;   // raw value, surrounding white space removed
    std::optional<std::string> contentLength; // raw value, surrounding white space removed
};

// Receives one response. A failure from either call stops the transfer; the
// client then reports it unchanged.
class DownloadSink {
public:
    virtual ~DownloadSink() = default;
    virtual Status onHead(const ResponseHead& head) = 0;
    virtual Status onChunk(const char* data, std::size_t size) = 0;
};

struct TransferError {
    enum class Stage {
        Request,  // nothing usable came back: no connection, no head
        Body,     // the head was handed over, reading the body failed
        Sink,     // the sink refused the head or a chunk
    };
    Stage stage;
    std::string message;  // the HTTP layer's text, or the sink's own for Stage::Sink
    // Stage::Body only: the connection closed before the body's announced
    // end (its Content-Length or last chunk); everything received went to
    // the sink.
    bool endedEarly = false;
};

struct DownloadOptions {
    long connectTimeoutMs = 30'000;
    long totalTimeoutMs = 3'600'000;
    long maxRedirects = 10;
};

class DownloadClient {
public:
    explicit DownloadClient(DownloadOptions options = {});

    // GET `url`, adding the Range header `range` when given ("bytes=1000-").
    // Nothing returned means the whole body went to the sink.
    std::optional<TransferError> get(const std::string& url, const std::optional<std::string>& range,
                                     DownloadSink& sink) const;

private:
    DownloadOptions options_;
};

// "404 Not Found": the code and its standard reason phrase (the code alone
// when it has none).
std::string statusText(int status);

}  // namespace player::cache

// The URL state machine: turns input text (and an optional base) into a Url.
#include <cstddef>
#include <vector>

#include "core/url.hpp"
#include "core/url_detail.hpp"
#include "core/utf8.hpp"

namespace player {
namespace {

using namespace url_detail;

// Returned by at() outside the input. run() gives every state one step with it.
constexpr int kEof = -1;

// The URL while it is being built: the path as a list of segments.
struct Record {
    std::string scheme;
    std::string username;
    std::string password;
    // nullopt means no host, which differs from the empty host set by the file states.
    std::optional<std::string> host;
    // Stays nullopt when absent or equal to the scheme's default port.
    std::optional<std::uint16_t> port;
    // Path segments without their slashes. Ignored when `opaquePath` is set.
    std::vector<std::string> path;
    std::optional<std::string> opaquePath;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// file and the non-special schemes have no default port.
std::optional<std::uint16_t> defaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Splits the serialised path back into segments. "/a/b/" gives ["a","b",""], "/" gives [""], and
// "" gives no segments. An opaque path is copied whole.
Record fromUrl(const Url& url) {
    Record r{url.scheme, url.username, url.password, url.host, url.port, {}, std::nullopt, url.query, url.fragment};
    if (url.opaquePath) {
        r.opaquePath = url.path;
        return r;
    }
    std::string_view path = url.path;
    if (path.empty()) return r;
    if (path.front() == '/') path.remove_prefix(1);
    for (;;) {
        std::size_t slash = path.find('/');
        r.path.emplace_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return r;
}

// Joins the segments, each prefixed with '/'. This reverses fromUrl, so ["a","b",""] becomes
// "/a/b/".
Url toUrl(Record&& r) {
    Url url;
    url.scheme = std::move(r.scheme);
    url.username = std::move(r.username);
    url.password = std::move(r.password);
    url.host = std::move(r.host);
    url.port = r.port;
    if (r.opaquePath) {
        url.opaquePath = true;
        url.path = std::move(*r.opaquePath);
    } else {
        for (const auto& segment : r.path) url.path += "/" + segment;
    }
    url.query = std::move(r.query);
    url.fragment = std::move(r.fragment);
    return url;
}

// "C:" or "C|".
bool isWindowsDriveLetter(std::string_view s) {
    return s.size() == 2 && isAsciiAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool isNormalizedWindowsDriveLetter(std::string_view s) { return isWindowsDriveLetter(s) && s[1] == ':'; }
// The drive letter must end the text or be followed by a slash, backslash, '?' or '#'. "C:/x" and
// "C:" match, but "C:x" does not.
bool startsWithWindowsDriveLetter(std::string_view s) {
    if (s.size() < 2 || !isWindowsDriveLetter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Path text is already percent-encoded when checked, so "%2E" in any case counts as a dot.
bool isSingleDot(std::string_view s) { return s == "." || asciiLower(s) == "%2e"; }
bool isDoubleDot(std::string_view s) {
    std::string lower = asciiLower(s);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

void shortenPath(Record& url) {
    if (url.scheme == "file" && url.path.size() == 1 && isNormalizedWindowsDriveLetter(url.path[0])) return;
    if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// everywhere.
std::string preprocess(std::string_view input) {
    // Every byte up to 0x20 counts, which covers C0 controls and space.
    std::size_t begin = 0, end = input.size();
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out += input[i];
    // Made valid UTF-8 only after stripping, so the states see well-formed text.
    return toUtf8Lossy(out);
}

enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
    SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
    PathStart, Path, OpaquePath, Query, Fragment,
};

// Used once per parse. Each step() handles the character at `p_`, and run() then advances by one.
// A state that must see the current character again in its new state steps `p_` back first.
// `buffer_` carries text between steps and between hand-offs.
class Parser {
public:
    Parser(std::string input, const Record* base) : in_(std::move(input)), base_(base) {}

    // The last step runs with `p_` at the size, where c() is kEof. A state that steps back at the
    // end therefore gets another end step.
    Result<Url> run() {
        const auto size = static_cast<std::ptrdiff_t>(in_.size());
        for (;;) {
            if (auto status = step(); !status) return status.error();
            if (p_ >= size) break;
            ++p_;
        }
        return toUrl(std::move(url_));
    }

private:
    int c() const { return at(p_); }
    int at(std::ptrdiff_t i) const {
        return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[i]) : kEof;
    }
    // The text after the current character; empty at or past the end.
    std::string_view remaining() const {
        auto next = static_cast<std::size_t>(p_ + 1);
        return next < in_.size() ? std::string_view(in_).substr(next) : std::string_view();
    }
    std::string_view fromPointer() const {
        return p_ < static_cast<std::ptrdiff_t>(in_.size()) ? std::string_view(in_).substr(static_cast<std::size_t>(p_))
                                                            : std::string_view();
    }
    // Follows `url_.scheme`, which is empty until a scheme, Relative or File state sets it. Before
    // that, '\' is not a slash.
    bool special() const { return isSpecialScheme(url_.scheme); }
    // "/", or "\" in special URLs, ends a path segment or an authority.
    bool isSlash(int ch) const { return ch == '/' || (special() && ch == '\\'); }

    Status step() {
        const int ch = c();
        switch (state_) {
        case State::SchemeStart:
            if (isAsciiAlpha(ch)) {
                // OR-ing 0x20 lower-cases an ASCII letter.
                buffer_ += static_cast<char>(ch | 0x20);
                state_ = State::Scheme;
            } else {
                state_ = State::NoScheme;
                --p_;
            }
            return {};

        case State::Scheme:
            if (isAsciiAlpha(ch) || isAsciiDigit(ch) || ch == '+' || ch == '-' || ch == '.') {
                buffer_ += static_cast<char>(isAsciiAlpha(ch) ? (ch | 0x20) : ch);
            } else if (ch == ':') {
                url_.scheme = std::move(buffer_);
                buffer_.clear();
                if (url_.scheme == "file") {
                    state_ = State::File;
                } else if (special() && base_ && base_->scheme == url_.scheme) {
                    state_ = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (remaining().starts_with('/')) {
                    state_ = State::PathOrAuthority;
                    ++p_;
                } else {
                    // For example, "mailto:x@y" gets the opaque path "x@y".
                    url_.opaquePath = "";
                    state_ = State::OpaquePath;
                }
            } else {
                // Not a scheme after all: start over without one.
                buffer_.clear();
                state_ = State::NoScheme;
                // Setting -1 makes run() advance to index 0, so the whole input is read again as
                // relative. This also happens at the end of input with no ':', as in "foo".
                p_ = -1;
            }
            return {};

        case State::NoScheme:
            // Only a fragment-only input may resolve against an opaque base. It keeps the base's
            // path and query.
            if (!base_ || (base_->opaquePath && ch != '#')) {
                return fail(base_ ? "relative URL with a base that cannot take one" : "relative URL without a base");
            }
            if (base_->opaquePath) {
                url_.scheme = base_->scheme;
                url_.opaquePath = base_->opaquePath;
                url_.query = base_->query;
                url_.fragment = "";
                state_ = State::Fragment;
            } else {
                // The current character is read again by File or Relative.
                state_ = base_->scheme != "file" ? State::Relative : State::File;
                --p_;
            }
            return {};

        case State::SpecialRelativeOrAuthority:
            // Both slashes of "//" are consumed: this step moves past the first, and run() moves
            // past the second.
            if (ch == '/' && remaining().starts_with('/')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
                ++p_;
            } else {
                state_ = State::Relative;
                --p_;
            }
            return {};

        case State::PathOrAuthority:
            if (ch == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                --p_;
            }
            return {};

        case State::Relative:
            url_.scheme = base_->scheme;
            if (isSlash(ch)) {
                state_ = State::RelativeSlash;
            } else {
                copyAuthority(*base_);
                url_.path = base_->path;
                url_.query = base_->query;
                if (ch == '?') {
                    url_.query = "";
                    state_ = State::Query;
                } else if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                } else if (ch != kEof) {
                    url_.query.reset();
                    shortenPath(url_);
                    state_ = State::Path;
                    --p_;
                }
            }
            return {};

        case State::RelativeSlash:
            if (special() && (ch == '/' || ch == '\\')) {
                state_ = State::SpecialAuthorityIgnoreSlashes;
            } else if (ch == '/') {
                state_ = State::Authority;
            } else {
                // A path-absolute input such as "/x" keeps the base's authority but starts a new
                // path.
                copyAuthority(*base_);
                state_ = State::Path;
                --p_;
            }
            return {};

        case State::SpecialAuthoritySlashes:
            // Slashes are optional for special schemes, so "http:h" still reaches the authority. A
            // lone slash is read again and skipped by the next state.
            state_ = State::SpecialAuthorityIgnoreSlashes;
            if (ch == '/' && remaining().starts_with('/')) ++p_;
            else --p_;
            return {};

        case State::SpecialAuthorityIgnoreSlashes:
            if (ch != '/' && ch != '\\') {
                state_ = State::Authority;
                --p_;
            }
            return {};

        case State::Authority:
            // Each '@' moves the buffered text into userinfo. A second '@' means the earlier one
            // belonged to it, so it is restored as "%40". Only the first ':' splits username from
            // password. For "a:b@c@host", the username is "a" and the password is "b%40c".
            if (ch == '@') {
                if (atSignSeen_) buffer_.insert(0, "%40");
                atSignSeen_ = true;
                for (char b : buffer_) {
                    if (b == ':' && !passwordTokenSeen_) {
                        passwordTokenSeen_ = true;
                        continue;
                    }
                    appendPercentEncoded(passwordTokenSeen_ ? url_.password : url_.username, std::string_view(&b, 1),
                                         EncodeSet::Userinfo);
                }
                buffer_.clear();
            } else if (ch == kEof || isSlash(ch) || ch == '?' || ch == '#') {
                if (atSignSeen_ && buffer_.empty()) return fail("empty host");
                // Steps back over the buffered raw characters and the terminator. After run()
                // advances, Host starts on the first character after the last '@', or on the whole
                // authority if there was none.
                p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                buffer_.clear();
                state_ = State::Host;
            } else {
                buffer_ += static_cast<char>(ch);
            }
            return {};

        case State::Host:
            // A ':' inside "[...]" belongs to the IPv6 address, not to a port.
            if (ch == ':' && !insideBrackets_) {
                if (buffer_.empty()) return fail("empty host");
                if (auto status = setHost(); !status) return status;
                state_ = State::Port;
            } else if (ch == kEof || isSlash(ch) || ch == '?' || ch == '#') {
                --p_;
                // Non-special schemes may have an empty host. It parses as an empty opaque host.
                if (special() && buffer_.empty()) return fail("empty host");
                if (auto status = setHost(); !status) return status;
                state_ = State::PathStart;
            } else {
                if (ch == '[') insideBrackets_ = true;
                if (ch == ']') insideBrackets_ = false;
                buffer_ += static_cast<char>(ch);
            }
            return {};

        case State::Port:
            if (isAsciiDigit(ch)) {
                buffer_ += static_cast<char>(ch);
            } else if (ch == kEof || isSlash(ch) || ch == '?' || ch == '#') {
                if (!buffer_.empty()) {
                    std::size_t first = buffer_.find_first_not_of('0');
                    std::string_view digits =
                        first == std::string::npos ? std::string_view("0") : std::string_view(buffer_).substr(first);
                    if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535)
                        return fail("invalid port number");
                    auto port = static_cast<std::uint16_t>(std::stoul(std::string(digits)));
                    if (defaultPort(url_.scheme) == port) url_.port.reset();
                    else url_.port = port;
                    buffer_.clear();
                }
                state_ = State::PathStart;
                --p_;
            } else {
                return fail("invalid port number");
            }
            return {};

        case State::File:
            url_.scheme = "file";
            url_.host = "";
            if (ch == '/' || ch == '\\') {
                state_ = State::FileSlash;
            } else if (base_ && base_->scheme == "file") {
                url_.host = base_->host;
                url_.path = base_->path;
                url_.query = base_->query;
                if (ch == '?') {
                    url_.query = "";
                    state_ = State::Query;
                } else if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                } else if (ch != kEof) {
                    url_.query.reset();
                    if (!startsWithWindowsDriveLetter(fromPointer())) shortenPath(url_);
                    else url_.path.clear();
                    state_ = State::Path;
                    --p_;
                }
            } else {
                state_ = State::Path;
                --p_;
            }
            return {};

        case State::FileSlash:
            if (ch == '/' || ch == '\\') {
                state_ = State::FileHost;
            } else {
                if (base_ && base_->scheme == "file") {
                    url_.host = base_->host;
                    if (!startsWithWindowsDriveLetter(fromPointer()) && !base_->path.empty() &&
                        isNormalizedWindowsDriveLetter(base_->path[0]))
                        url_.path.push_back(base_->path[0]);
                }
                state_ = State::Path;
                --p_;
            }
            return {};

        case State::FileHost:
            if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') {
                --p_;
                if (isWindowsDriveLetter(buffer_)) {
                    // "file://C:/" is a drive letter, not a host; the buffer
                    // becomes the first path segment.
                    state_ = State::Path;
                } else if (buffer_.empty()) {
                    url_.host = "";
                    state_ = State::PathStart;
                } else {
                    auto host = parseHost(buffer_, false);
                    if (!host) return host.error();
                    // "localhost" becomes the empty host.
                    url_.host = *host == "localhost" ? std::string() : std::move(host).value();
                    buffer_.clear();
                    state_ = State::PathStart;
                }
            } else {
                buffer_ += static_cast<char>(ch);
            }
            return {};

        // For special schemes, one leading slash or backslash is consumed. For others, a path
        // starts unless '?', '#' or the end comes first; at the end the path stays empty.
        case State::PathStart:
            if (special()) {
                state_ = State::Path;
                if (ch != '/' && ch != '\\') --p_;
            } else if (ch == '?') {
                url_.query = "";
                state_ = State::Query;
            } else if (ch == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (ch != kEof) {
                state_ = State::Path;
                if (ch != '/') --p_;
            }
            return {};

        case State::Path:
            if (ch == kEof || isSlash(ch) || ch == '?' || ch == '#') {
                // After a dot segment, an empty segment is added unless a slash follows, so the
                // path ends with '/'. "/a/b/.." gives ["a",""], which is "/a/".
                if (isDoubleDot(buffer_)) {
                    shortenPath(url_);
                    if (!isSlash(ch)) url_.path.emplace_back();
                } else if (isSingleDot(buffer_)) {
                    if (!isSlash(ch)) url_.path.emplace_back();
                } else {
                    // Only the first segment of a file path is normalised from "C|" to "C:".
                    if (url_.scheme == "file" && url_.path.empty() && isWindowsDriveLetter(buffer_)) buffer_[1] = ':';
                    url_.path.push_back(std::move(buffer_));
                }
                buffer_.clear();
                if (ch == '?') {
                    url_.query = "";
                    state_ = State::Query;
                } else if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                }
            } else {
                char b = static_cast<char>(ch);
                // Each byte is encoded on its own, so a multi-byte character becomes one "%XX" per
                // byte. '%' itself is kept, which is why the dot checks see "%2e".
                appendPercentEncoded(buffer_, std::string_view(&b, 1), EncodeSet::Path);
            }
            return {};

        case State::OpaquePath:
            if (ch == '?') {
                url_.query = "";
                state_ = State::Query;
            } else if (ch == '#') {
                url_.fragment = "";
                state_ = State::Fragment;
            } else if (ch == ' ') {
                // A space just before the query or fragment is kept visible,
                // so that serialising and parsing again gives the same path.
                const int next = at(p_ + 1);
                *url_.opaquePath += next == '?' || next == '#' ? "%20" : " ";
            } else if (ch != kEof) {
                char b = static_cast<char>(ch);
                // Opaque paths encode only C0 controls and bytes above 0x7E.
                appendPercentEncoded(*url_.opaquePath, std::string_view(&b, 1), EncodeSet::C0Control);
            }
            return {};

        case State::Query:
            if (ch == '#' || ch == kEof) {
                // The raw query is encoded in one pass at '#' or at the end. Special schemes also
                // encode '\''. Every transition into Query sets `url_.query` first, so
                // dereferencing it here is valid.
                appendPercentEncoded(*url_.query, buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                buffer_.clear();
                if (ch == '#') {
                    url_.fragment = "";
                    state_ = State::Fragment;
                }
            } else {
                buffer_ += static_cast<char>(ch);
            }
            return {};

        case State::Fragment:
            // Every transition into Fragment sets the fragment to "" first. The end step appends
            // nothing.
            if (ch != kEof) {
                char b = static_cast<char>(ch);
                appendPercentEncoded(*url_.fragment, std::string_view(&b, 1), EncodeSet::Fragment);
            }
            return {};
        }
        return {};
    }

    void copyAuthority(const Record& from) {
        url_.username = from.username;
        url_.password = from.password;
        url_.host = from.host;
        url_.port = from.port;
    }

    // Non-special schemes take the opaque host parser, so they get no IDNA and no IP address
    // parsing except in brackets.
    Status setHost() {
        auto host = parseHost(buffer_, !special());
        if (!host) return host.error();
        url_.host = std::move(host).value();
        buffer_.clear();
        return {};
    }

    std::string in_;
    // Points at a Record owned by parseUrl, which outlives the parser. It is null when there is no
    // base.
    const Record* base_;
    Record url_;
    State state_ = State::SchemeStart;
    // Signed, because states step back to -1 before run() advances.
    std::ptrdiff_t p_ = 0;
    std::string buffer_;
    // Set by the first '@'. Later '@'s restore the earlier one as "%40", and the flag makes an
    // empty host an error.
    bool atSignSeen_ = false;
    bool insideBrackets_ = false;
    // Set by the first ':' in userinfo. Later bytes go to the password, and later ':'s are
    // encoded.
    bool passwordTokenSeen_ = false;
};

}  // namespace

// The base is converted once to segment form and lives in this frame for the whole parse. The
// input is trimmed, stripped and made valid UTF-8 before parsing.
Result<Url> parseUrl(std::string_view input, const Url* base) {
    std::optional<Record> baseRecord;
    if (base) baseRecord = fromUrl(*base);
    return Parser(preprocess(input), baseRecord ? &*baseRecord : nullptr).run();
}

}  // namespace player

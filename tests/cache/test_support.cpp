/*
 * Implements the cache tests' helpers: a self-removing temporary folder, whole-file read and
 * write, a repeatable byte pattern, SQLite queries through short-lived connections of their own,
 * and a blocking loopback HTTP client. queryInt and queryText share withDb, which opens the
 * existing file, steps one statement to its end, hands each row to a callback and turns SQLite
 * failures into std::runtime_error. httpGet builds the request text and passes it to rawExchange,
 * which reads until the server closes or stays silent too long, then splits head from body.
 */
#include "test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace player::cache::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "player-cache-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer; on
    // success it names the created folder. Throwing here means no TempDir exists without its
    // folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, even if the folder is already
    // gone.
    std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open or a short write both throw.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened yields an empty string rather than an exception.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The seed is mixed once into a 32-bit state. Each byte is the top 8 bits of the state after one
// linear congruential step. The same size and seed always give the same bytes, so a test can
// rebuild expected content.
std::string patternBytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

namespace {

// Opens without the create flag, so a missing index file throws instead of producing an empty
// database. The 5 s busy timeout lets a query wait on a lock held by the code under test.
template <class F>
void withDb(const std::filesystem::path& dbFile, const std::string& sql, F&& onRow) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open " + dbFile.string());
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        std::string e = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(e);
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) onRow(stmt);
    sqlite3_finalize(stmt);
    // The message is copied before closing because its text belongs to the connection.
    std::string e = sqlite3_errmsg(db);
    sqlite3_close(db);
    if (rc != SQLITE_DONE) throw std::runtime_error(e);
}

}  // namespace

std::optional<std::int64_t> queryInt(const std::filesystem::path& dbFile, const std::string& sql) {
    std::optional<std::int64_t> out;
    withDb(dbFile, sql, [&](sqlite3_stmt* s) {
        // Only the first row's first column is kept; any later rows are still stepped through.
        if (!out) out = sqlite3_column_int64(s, 0);
    });
    return out;
}

std::optional<std::string> queryText(const std::filesystem::path& dbFile, const std::string& sql) {
    std::optional<std::string> out;
    withDb(dbFile, sql, [&](sqlite3_stmt* s) {
        if (!out) out = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    });
    return out;
}

void execSql(const std::filesystem::path& dbFile, const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    // sqlite3_exec runs every statement in the text, so one call can plant several rows.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(text);
}

RawResponse rawExchange(std::uint16_t port, std::string_view request, int timeoutMs) {
    RawResponse out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    // Splits milliseconds into seconds and microseconds: 20000 gives {20, 0} and 1500 gives {1,
    // 500000}. The timeout ends the read loop when the server goes silent.
    const timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // An empty request sends nothing, which lets a test watch a silent client. MSG_NOSIGNAL keeps
    // a server that has already closed from raising SIGPIPE.
    if (!request.empty()) (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string all;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Stops on orderly close (0), on an error, or on the receive timeout (-1).
        if (n <= 0) break;
        all.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    out.answered = !all.empty();
    const auto end = all.find("\r\n\r\n");
    // Without the blank line the whole reply stays in head, and statusLine and headers stay empty.
    if (end == std::string::npos) {
        out.head = all;
        return out;
    }
    out.head = all.substr(0, end + 4);
    out.body = all.substr(end + 4);
    std::istringstream lines(out.head);
    std::string line;
    // getline splits on LF only, so the trailing CR is removed by hand.
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.statusLine = line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(": ");
        // Only lines with ": " are parsed. A repeated name keeps its last value.
        if (colon != std::string::npos) out.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return out;
}

RawResponse httpGet(std::uint16_t port, const std::string& target, const std::string& extraHeaders,
                    const std::string& method) {
    // The request ends with one extra CRLF after extraHeaders, so each header in extraHeaders must
    // already end in CRLF.
    return rawExchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extraHeaders + "\r\n");
}

}  // namespace player::cache::testing

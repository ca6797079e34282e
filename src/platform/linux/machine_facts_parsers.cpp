/*
 * Pure parsers for the uname machine name, os-release, /proc/meminfo, /proc/cpuinfo and
 * /proc/self/mounts. Each walks its text with forEachLine and silently skips any line it can't
 * interpret rather than failing. Partial or odd input therefore gives partial results, never an
 * error.
 */
#include "platform/linux/machine_facts_parsers.hpp"

#include <charconv>

namespace player::platform::linux_impl {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Strips spaces, tabs and carriage returns, so CRLF text parses too. An all-blank string gives an
// empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

// Calls `f` with each line of `text` (without its line break).
template <class F>
void forEachLine(std::string_view text, F&& f) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        f(text.substr(0, end));
        // A last line with no newline is still passed on. A trailing newline adds no empty call,
        // so "a\nb\n" calls f with "a" and then "b".
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// Single-quoted text is taken literally. In double quotes a backslash makes the next character
// literal, so "a\"b" gives a"b, and a lone trailing backslash is kept. Unmatched quotes are left
// as they are.
std::string unquote(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            out += value[i];
        }
        return out;
    }
    return std::string(value);
}

}  // namespace

std::string architectureName(std::string_view machine) {
    if (machine == "x86_64" || machine == "amd64") return "x86_64";
    if (machine == "aarch64" || machine == "arm64") return "arm64";
    // This comes after the aarch64/arm64 test, so "arm64" maps to "arm64" and not "arm".
    if (startsWith(machine, "arm")) return "arm";
    // Matches i386, i486, i586 and i686 only.
    if (machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' && machine.substr(2) == "86")
        return "ia32";
    if (startsWith(machine, "mips")) return "mips";
    if (startsWith(machine, "ppc") || startsWith(machine, "powerpc")) return "powerpc";
    if (machine == "ia64") return "ia64";
    if (machine == "alpha") return "alpha";
    return std::string(machine);
}

std::map<std::string, std::string> parseOsRelease(std::string_view text) {
    std::map<std::string, std::string> out;
    forEachLine(text, [&](std::string_view line) {
        line = trim(line);
        if (line.empty() || line.front() == '#') return;
        const auto eq = line.find('=');
        // Lines without '=' or with an empty key are skipped. A repeated key keeps its last value.
        if (eq == std::string_view::npos || eq == 0) return;
        out[std::string(line.substr(0, eq))] = unquote(trim(line.substr(eq + 1)));
    });
    return out;
}

std::string osVersionText(const std::optional<std::map<std::string, std::string>>& osRelease,
                          std::string_view kernelRelease) {
    // With no os-release at all, the kernel release is returned, which is empty when uname failed.
    if (!osRelease) return std::string(kernelRelease);
    auto name = osRelease->find("NAME");
    // An empty NAME counts as missing. NAME=Example with VERSION_ID=12 gives "Example 12", and
    // VERSION_ID=12 alone gives "Linux 12".
    std::string text = name != osRelease->end() && !name->second.empty() ? name->second : "Linux";
    if (auto version = osRelease->find("VERSION_ID"); version != osRelease->end() && !version->second.empty())
        text += " " + version->second;
    return text;
}

MemInfo parseMemInfo(std::string_view text) {
    MemInfo info;
    forEachLine(text, [&](std::string_view line) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view key = line.substr(0, colon);
        // Every key other than MemTotal and MemAvailable is ignored.
        std::optional<std::uint64_t>* target = key == "MemTotal"       ? &info.totalBytes
                                               : key == "MemAvailable" ? &info.availableBytes
                                                                       : nullptr;
        if (!target) return;
        std::string_view rest = trim(line.substr(colon + 1));
        std::uint64_t value = 0;
        auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        // A line whose value doesn't start with a digit leaves its optional empty. from_chars
        // takes no sign.
        if (ec != std::errc() || end == rest.data()) return;
        const std::string_view unit = trim(std::string_view(end, static_cast<std::size_t>(rest.data() + rest.size() - end)));
        // "kB" means 1024 bytes and a missing unit means bytes; any other unit discards the line.
        // "MemTotal:  16384 kB" gives 16777216.
        std::uint64_t factor = unit == "kB" ? 1024 : unit.empty() ? 1 : 0;
        // A value whose product would exceed 64 bits is dropped instead of wrapping.
        if (factor == 0 || value > UINT64_MAX / factor) return;
        *target = value * factor;
    });
    return info;
}

bool cpuInfoHasFlag(std::string_view text, std::string_view flag) {
    bool found = false;
    forEachLine(text, [&](std::string_view line) {
        // Later lines are skipped once a match is found, so any CPU's flags line is enough.
        if (found) return;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || trim(line.substr(0, colon)) != "flags") return;
        std::string_view rest = line.substr(colon + 1);
        while (!rest.empty() && !found) {
            const auto start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto end = rest.find_first_of(" \t");
            // Only whole tokens match, so "pni" does not match a longer flag that begins with it.
            found = rest.substr(0, end) == flag;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end);
        }
    });
    return found;
}

std::vector<std::string> parseMountPoints(std::string_view text) {
    std::vector<std::string> out;
    forEachLine(text, [&](std::string_view line) {
        // The mount point is the second space-separated field; lines with fewer fields are
        // skipped.
        const auto firstSpace = line.find(' ');
        if (firstSpace == std::string_view::npos) return;
        std::string_view rest = line.substr(firstSpace + 1);
        const std::string_view field = rest.substr(0, rest.find(' '));
        if (field.empty()) return;
        std::string point;
        for (std::size_t i = 0; i < field.size(); ++i) {
            // An escape needs a backslash and three following characters that are all octal
            // digits; "\040" gives 0<<6 | 4<<3 | 0 = 32, a space. Other backslashes are copied
            // literally.
            if (field[i] == '\\' && field.size() - i >= 4) {
                const std::string_view digits = field.substr(i + 1, 3);
                if (digits.find_first_not_of("01234567") == std::string_view::npos) {
                    point += static_cast<char>(((digits[0] - '0') << 6) | ((digits[1] - '0') << 3) | (digits[2] - '0'));
                    i += 3;
                    continue;
                }
            }
            point += field[i];
        }
        out.push_back(std::move(point));
    });
    return out;
}

}  // namespace player::platform::linux_impl

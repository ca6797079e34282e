/*
 * Tests the text parsers behind the Linux machine facts on inline samples of machine names,
 * os-release, meminfo, cpuinfo and the mount table, so they run without the real system files.
 */
#include "platform/linux/machine_facts_parsers.hpp"

#include <gtest/gtest.h>

namespace player::platform::linux_impl {
namespace {

TEST(MachineFactsParsers, ArchitectureNames) {
    // Known machine names map to family names, for example amd64 to x86_64, i686 to ia32 and
    // armv7l to arm, while others such as i786 come back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"x86_64", "x86_64"}, {"amd64", "x86_64"}, {"aarch64", "arm64"}, {"arm64", "arm64"},
        {"armv7l", "arm"},    {"armv6l", "arm"},   {"i386", "ia32"},     {"i686", "ia32"},
        {"i786", "i786"},     {"mips64", "mips"},  {"mipsel", "mips"},   {"ppc64le", "powerpc"},
        {"powerpc", "powerpc"}, {"ia64", "ia64"},  {"alpha", "alpha"},   {"riscv64", "riscv64"},
        {"s390x", "s390x"},
    };
    for (const auto& [machine, name] : cases) EXPECT_EQ(architectureName(machine), name) << machine;
}

TEST(MachineFactsParsers, OsVersionFromOsRelease) {
    // The sample covers double and single quotes, a comment line and backslash-escaped quotes
    // inside a value.
    const auto debian = parseOsRelease(
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "NAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID=\"12\"\n"
        "# a comment\n"
        "ID=debian\n"
        "HOME_URL='https://example.org/'\n"
        "ESCAPED=\"say \\\"hi\\\"\"");
    EXPECT_EQ(debian.at("NAME"), "Debian GNU/Linux");
    EXPECT_EQ(debian.at("ID"), "debian");
    EXPECT_EQ(debian.at("HOME_URL"), "https://example.org/");
    EXPECT_EQ(debian.at("ESCAPED"), "say \"hi\"");

    struct Case {
        const char* label;
        std::optional<std::map<std::string, std::string>> release;
        const char* expected;
    };
    // Without VERSION_ID only NAME is used. With neither key the result is Linux, and with no
    // os-release at all the second argument is returned.
    const Case cases[] = {
        {"name and version", debian, "Debian GNU/Linux 12"},
        {"rolling release without VERSION_ID", std::map<std::string, std::string>{{"NAME", "Arch Linux"}},
         "Arch Linux"},
        {"empty os-release", std::map<std::string, std::string>{}, "Linux"},
        {"no os-release", std::nullopt, "6.1.0-18-amd64"},
    };
    for (const auto& c : cases) EXPECT_EQ(osVersionText(c.release, "6.1.0-18-amd64"), c.expected) << c.label;
}

TEST(MachineFactsParsers, MemInfoInBytes) {
    auto info = parseMemInfo(
        "MemTotal:       16303412 kB\n"
        "MemFree:         1234567 kB\n"
        "MemAvailable:    8151706 kB\n");
    // Values are in kB and are multiplied by 1024, so 16303412 kB gives 16694693888 bytes.
    EXPECT_EQ(info.totalBytes, 16303412ULL * 1024);
    EXPECT_EQ(info.availableBytes, 8151706ULL * 1024);

    auto old = parseMemInfo("MemTotal: 1024 kB\nMemFree: 10 kB\n");  // kernels before 3.14
    EXPECT_EQ(old.totalBytes, 1024ULL * 1024);
    EXPECT_FALSE(old.availableBytes.has_value());
    // A non-numeric value leaves totalBytes empty rather than zero.
    EXPECT_FALSE(parseMemInfo("MemTotal: lots kB\n").totalBytes.has_value());
}

TEST(MachineFactsParsers, CpuInfoFlags) {
    const char* x86 =
        "processor\t: 0\nmodel name\t: Some CPU\nflags\t\t: fpu vme pni ssse3 sse4_1\n\n"
        "processor\t: 1\nflags\t\t: fpu vme pni ssse3 sse4_1\n";
    EXPECT_TRUE(cpuInfoHasFlag(x86, "pni"));
    EXPECT_TRUE(cpuInfoHasFlag(x86, "sse4_1"));
    EXPECT_FALSE(cpuInfoHasFlag(x86, "sse3")) << "whole words only";
    EXPECT_FALSE(cpuInfoHasFlag("processor\t: 0\nmodel name\t: pni\n", "pni")) << "only the flags line counts";
    // A line named Features is not read as a flags line.
    EXPECT_FALSE(cpuInfoHasFlag("Features\t: fp asimd\n", "pni"));
}

TEST(MachineFactsParsers, MountPointsDecodeEscapes) {
    // Mount points come from the second field, and the octal escapes \040 and \134 decode to a
    // space and a backslash.
    auto points = parseMountPoints(
        "/dev/sda1 / ext4 rw,relatime 0 0\n"
        "proc /proc proc rw 0 0\n"
        "/dev/sdb1 /media/USB\\040Disk vfat rw 0 0\n"
        "tmpfs /run/a\\134b tmpfs rw 0 0\n"
        "\n");
    EXPECT_EQ(points, (std::vector<std::string>{"/", "/proc", "/media/USB Disk", "/run/a\\b"}));
}

}  // namespace
}  // namespace player::platform::linux_impl

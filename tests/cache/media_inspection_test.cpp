/*
 * Checks how inspectMediaFile, scanMediaFiles and classifySample recognise MP4 codecs. The inputs
 * are real clips made with ffmpeg, a sparse file with codes written at chosen offsets, unreadable
 * paths, and hand-written byte samples. All clips live in one temporary directory that the suite
 * creates before its first test and deletes after its last, so each clip is encoded at most once
 * per process. The expectations pin down the sniffer's rules: it reads an 8 MiB head and an 8 MiB
 * tail and joins them, it matches codes case-sensitively in a fixed order, and it turns failures
 * into records rather than exceptions.
 */
#include "cache/media_inspection.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "test_support.hpp"

namespace player::cache {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// One mebibyte; the sampling tests place their codes relative to multiples of it.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Sample videos, each made with ffmpeg the first time a test of this
// process asks for it.
class MediaInspectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dir = new TempDir(); }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // This only builds a path inside the shared directory and, unlike sample, never creates the
    // file, which the failure tests rely on for missing names.
    static std::string path(const std::string& name) { return (dir->path() / name).string(); }

    // The path of the named sample, made on first use.
    static std::string sample(const std::string& name) {
        const std::string out = path(name);
        // An existing file is reused as it is, so a clip is encoded once however many tests ask
        // for it.
        if (std::filesystem::exists(out)) return out;
        const std::string quiet = "ffmpeg -nostdin -hide_banner -loglevel error -y";
        const std::string picture = " -f lavfi -i testsrc=size=160x120:rate=10";
        const std::string tone = " -f lavfi -i sine=frequency=440:sample_rate=44100";
        const std::string h264 = " -c:v libx264 -preset ultrafast";
        std::string command;
        if (name == "h264_aac.mp4") {
            // faststart moves the index to the front, so every code of this clip sits in the head
            // sample.
            command = quiet + picture + tone + " -t 1" + h264 + " -c:a aac -movflags +faststart " + out;
        } else if (name == "h264_only.mp4") {
            // -an drops the audio track, leaving no audio code to find.
            command = quiet + picture + " -t 1" + h264 + " -an " + out;
        } else if (name == "h264_ac3.mp4") {
            command = quiet + picture + tone + " -t 1" + h264 + " -c:a ac3 " + out;
        } else if (name == "hevc.mp4") {
            command = quiet + picture + " -t 1 -c:v libx265 -preset ultrafast -x265-params log-level=none -an " + out;
        } else if (name == "large.mp4") {
            // Seeded noise that barely compresses, for a file above 16 MiB
            // whose index (moov) is written at its end.
            command = quiet + " -f lavfi -i color=c=gray:s=320x240:r=25,noise=alls=100:allf=t+u:all_seed=7" + tone +
                      " -frames:v 170 -t 6.8" + h264 + " -qp 0 -c:a aac " + out;
        }
        // An unknown name leaves the command empty; the test is marked failed, but the path is
        // still returned.
        EXPECT_FALSE(command.empty()) << name;
        // A non-zero exit, for example when ffmpeg or one of its encoders is absent, fails the
        // test, yet the path is still handed back.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    }

    static TempDir* dir;
};

TempDir* MediaInspectionTest::dir = nullptr;

TEST_F(MediaInspectionTest, RecognisesTheEncodingsOfRealFiles) {
    struct Case {
        const char* file;
        const char* video;
        const char* audio;
        bool compatible;
    };
    // Only H.264 with AAC or with no audio is expected to be compatible; AC-3 audio or an HEVC
    // picture makes the file incompatible even though both codecs are recognised.
    const Case cases[] = {
        {"h264_aac.mp4", "H.264/AVC", "AAC/MP4A", true},
        {"h264_only.mp4", "H.264/AVC", "未识别", true},
        {"h264_ac3.mp4", "H.264/AVC", "AC-3", false},
        {"hevc.mp4", "H.265/HEVC", "未识别", false},
        {"large.mp4", "H.264/AVC", "AAC/MP4A", true},
    };
    for (const auto& c : cases) {
        const MediaInspection m = inspectMediaFile(sample(c.file));
        // The recorded path must equal the one asked for, character for character.
        EXPECT_EQ(m.path, path(c.file));
        EXPECT_EQ(m.container, "MP4/ISO BMFF") << c.file;
        EXPECT_EQ(m.videoCodec, c.video) << c.file;
        EXPECT_EQ(m.audioCodec, c.audio) << c.file;
        EXPECT_EQ(m.compatible, c.compatible) << c.file;
        EXPECT_EQ(m.fileSize, std::filesystem::file_size(path(c.file))) << c.file;
        EXPECT_EQ(m.inspection, "MP4 box signature heuristic") << c.file;
    }
}

TEST_F(MediaInspectionTest, FindsTheIndexOfALargeFileInItsLastEightMebibytes) {
    const std::string bytes = readFile(sample("large.mp4"));
    ASSERT_GT(bytes.size(), 16 * kMiB);
    // The audio code lives only in the index at the end, past the head sample.
    ASSERT_EQ(bytes.find("mp4a"), bytes.rfind("mp4a"));
    // That single copy lies inside the final 8 MiB, so only the tail sample can find it.
    ASSERT_GT(bytes.find("mp4a"), bytes.size() - 8 * kMiB);
    EXPECT_EQ(inspectMediaFile(path("large.mp4")).audioCodec, "AAC/MP4A");
}

TEST_F(MediaInspectionTest, SamplesOnlyTheHeadAndTheTail) {
    // 20 MiB, mostly a hole: codes at chosen places only.
    const std::string file = path("synthetic.bin");
    // 20 MiB leaves a 4 MiB gap between a head sample at 0 to 8 MiB and a tail sample at 12 to 20
    // MiB.
    const std::uint64_t size = 20 * kMiB;
    {
        std::ofstream f(file, std::ios::binary);
    }
    // Growing an empty file with resize_file makes it read as zeros without writing 20 MiB of
    // data.
    std::filesystem::resize_file(file, size);
    const int fd = ::open(file.c_str(), O_WRONLY);
    // pwrite writes at an absolute offset, so the writes need no seeking and may come in any
    // order.
    auto put = [&](std::uint64_t at, std::string_view code) {
        ASSERT_EQ(::pwrite(fd, code.data(), code.size(), static_cast<off_t>(at)), static_cast<ssize_t>(code.size()));
    };
    put(4, "ftyp");
    put(10 * kMiB, "mp4a");            // between the samples: never seen
    put(size - 100, "hev1");           // in the tail
    put(8 * kMiB - 2, "av");           // "av" ends the head sample...
    // The tail starts at 12 MiB; reaching AV1 later shows the two samples are joined head then
    // tail, with nothing between them.
    put(size - 8 * kMiB, "01");        // ...and "01" starts the tail sample: AV1 across the seam
    ::close(fd);

    const MediaInspection m = inspectMediaFile(file);
    EXPECT_EQ(m.container, "MP4/ISO BMFF");
    EXPECT_EQ(m.videoCodec, "H.265/HEVC");  // tested before AV1
    EXPECT_EQ(m.audioCodec, "未识别");
    EXPECT_EQ(m.fileSize, size);

    const int again = ::open(file.c_str(), O_WRONLY);
    // Overwriting the HEVC code removes the only higher-priority video code, so the AV1 code
    // formed across the seam becomes the one reported.
    ASSERT_EQ(::pwrite(again, "xxxx", 4, static_cast<off_t>(size - 100)), 4);
    ::close(again);
    EXPECT_EQ(inspectMediaFile(file).videoCodec, "AV1");
}

TEST_F(MediaInspectionTest, UnreadablePathsGetAFailureRecord) {
    const std::string missing = path("no-such-file.mp4");
    const Json expected = {{"path", missing},      {"container", "读取失败"}, {"videoCodec", "未知"},
                           {"audioCodec", "未知"}, {"fileSize", 0},           {"compatible", false},
                           {"inspection", "No such file or directory"}};
    // Comparing the serialised forms checks every field at once, including the zero size, the
    // false compatible flag and the system error text carried in inspection.
    EXPECT_EQ(dumpJson(toJson(inspectMediaFile(missing))), dumpJson(expected));

    // An existing path that is not a regular file fails the same way a missing one does and
    // differs only in the message.
    const MediaInspection folder = inspectMediaFile(dir->path().string());
    EXPECT_EQ(folder.container, "读取失败");
    EXPECT_EQ(folder.inspection, "Is a directory");
}

TEST_F(MediaInspectionTest, AnEmptyOrTinyFileIsScannedButUnknown) {
    // Unlike a failure, an empty or three-byte file is read normally: only the inspection text and
    // the size show it was scanned, and three bytes are too few to hold any four-character code.
    writeFile(dir->path() / "empty.mp4", "");
    writeFile(dir->path() / "tiny.mp4", "avc");
    for (const char* name : {"empty.mp4", "tiny.mp4"}) {
        const MediaInspection m = inspectMediaFile(path(name));
        EXPECT_EQ(m.container, "未知") << name;
        EXPECT_EQ(m.videoCodec, "未识别") << name;
        EXPECT_EQ(m.audioCodec, "未识别") << name;
        EXPECT_FALSE(m.compatible) << name;
        EXPECT_EQ(m.inspection, "MP4 box signature heuristic") << name;
        EXPECT_EQ(m.fileSize, std::string_view(name) == "empty.mp4" ? 0u : 3u);
    }
}

TEST_F(MediaInspectionTest, ScansEveryPathInOrder) {
    // The missing path sits in the middle to show that a failure neither stops the scan nor shifts
    // the order of later records.
    const auto records = scanMediaFiles({sample("hevc.mp4"), path("missing"), sample("h264_aac.mp4")});
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].videoCodec, "H.265/HEVC");
    EXPECT_EQ(records[1].container, "读取失败");
    EXPECT_TRUE(records[2].compatible);
    EXPECT_TRUE(scanMediaFiles({}).empty());
}

TEST(ClassifySampleTest, AppliesTheCodesInOrder) {
    struct Case {
        std::string sample;
        const char* container;
        const char* video;
        const char* audio;
        bool compatible;
    };
    // Each row pins one rule: avc before hvc, hev1 before av01, mp4a before ac-3, matches that are
    // case-sensitive and need no separator, and no compatibility without ftyp even when codes are
    // found. The last row is built with an explicit length so its embedded NUL byte stays in the
    // sample, which must be searched as bytes rather than as a C string.
    const Case cases[] = {
        {"ftyp hvc1 avc1 mp4a", "MP4/ISO BMFF", "H.264/AVC", "AAC/MP4A", true},
        {"ftyp avc3", "MP4/ISO BMFF", "H.264/AVC", "未识别", true},
        {"ftyp av01 hev1", "MP4/ISO BMFF", "H.265/HEVC", "未识别", false},
        {"ftyp av01", "MP4/ISO BMFF", "AV1", "未识别", false},
        {"ftyp avc1 ac-3 mp4a", "MP4/ISO BMFF", "H.264/AVC", "AAC/MP4A", true},
        {"ftyp avc1 ac-3", "MP4/ISO BMFF", "H.264/AVC", "AC-3", false},
        {"FTYP AVC1 MP4A", "未知", "未识别", "未识别", false},
        {"avc1 mp4a", "未知", "H.264/AVC", "AAC/MP4A", false},
        {"ftypavc1", "MP4/ISO BMFF", "H.264/AVC", "未识别", true},
        {"ftyp", "MP4/ISO BMFF", "未识别", "未识别", false},
        {"fty", "未知", "未识别", "未识别", false},
        {std::string("ftyp\0avc1", 9), "MP4/ISO BMFF", "H.264/AVC", "未识别", true},
    };
    for (const auto& c : cases) {
        const MediaInspection m = classifySample(c.sample);
        EXPECT_EQ(m.container, c.container) << c.sample;
        EXPECT_EQ(m.videoCodec, c.video) << c.sample;
        EXPECT_EQ(m.audioCodec, c.audio) << c.sample;
        EXPECT_EQ(m.compatible, c.compatible) << c.sample;
    }
}

}  // namespace
}  // namespace player::cache

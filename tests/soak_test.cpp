// Long runs on the real driver (llvmpipe) under a private Xvfb: for a minute
// the program keeps reporting its frame rate, its resident memory stays where
// it was once the run has settled, and it still ends cleanly on Escape; and a
// thousand more frames leave no more heap blocks behind at the end.
#include "harness.h"
#include "programs.h"
#include "trace_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::Process;
using harness::XServer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The draw-buffer-list program with output 0 runs five to six times as many
// frames as the other three (some 250-300 a second here), so whatever it
// might lose per frame, in its own loop or in the swap and the event poll
// beneath it, adds up fastest in it.
constexpr char soakProgramName[] = "mrtfill_drawbuf_out0";

constexpr int framesPerReport = 50;

// Measured from the first report: start-up (llvmpipe's threads and shader
// variants, the X connection's buffers) is over well before the baseline.
constexpr seconds settleTime{10};
constexpr seconds sampleInterval{5};
constexpr seconds soakTime{60};

// A report comes every 0.2 s here; a loaded 2-core machine that draws ten
// times slower still stays far inside this.
constexpr milliseconds reportGapLimit{15000};

// VmRSS moves in whole 4 KiB pages, and once the run has settled it stays put
// to the page here (a minute's drift seen: one page). Sixteen pages leave room
// for the allocator moving its top or a buffer growing once, and are still
// small beside what a steady leak adds up to. What VmRSS cannot show is the
// start of a leak: the C library keeps the memory freed in the first frames
// (some 700 KiB here, most of it from compiling the shaders) resident and
// hands it out again before it touches a new page, so a leak shows only once
// it has used that up. Over the minute of about 18,000 frames drawn here
// that means a leak of some 40 bytes a frame or more; smaller ones are left
// to the count of heap blocks below.
constexpr long residentGrowthLimitKb = 64;

// heaptrack wraps malloc and free (it changes nothing else) and counts the
// blocks still allocated when the program ends. That count is the same to
// the block after 100 frames and after 2,000 here, so a run 1,000 frames
// longer may end with only a few more; one leaked block every 20 frames
// would be 50.
constexpr char heaptrackPath[] = "/usr/bin/heaptrack";
constexpr int shortRunReports = 2;
constexpr int longRunReports = 22;
constexpr long extraBlocksLimit = 50;

struct Sample {
    long secondsIn;   // since the first report
    long residentKb;  // VmRSS
    int reports;      // frame-rate lines so far
};

const ProgramCase* soakProgram()
{
    for (const ProgramCase& program : allPrograms) {
        if (std::strcmp(program.name, soakProgramName) == 0) {
            return &program;
        }
    }
    return nullptr;
}

// VmRSS of a running process in kB, or -1 when it cannot be read.
long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            std::istringstream value(line.substr(std::strlen("VmRSS:")));
            long kb = -1;
            value >> kb;
            return kb;
        }
    }
    return -1;
}

std::string table(const std::vector<Sample>& samples)
{
    std::ostringstream text;
    for (const Sample& s : samples) {
        text << "\n  at " << s.secondsIn << " s: " << s.residentKb << " kB after " << s.reports
             << " reports";
    }
    return text.str();
}

class Soak : public testing::Test {
protected:
    void TearDown() override
    {
        harness::killProcessAndChildren(program);
        harness::stopXServer(server);
        if (!directory.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    }

    // Runs the program under heaptrack until it has reported `reports`
    // times, ends it with Escape, and returns heaptrack's count of the
    // blocks left allocated at the end (-1 when it gives none).
    long blocksLeftAfter(const ProgramCase& which, int reports)
    {
        const std::string output = directory + "/run" + std::to_string(reports);
        if (!harness::startProcess(program, {heaptrackPath, "-o", output, programPath(which)},
                                   harness::environmentFor(server.display))) {
            ADD_FAILURE() << "heaptrack did not start";
            return -1;
        }
        if (!harness::waitForLines(program, harness::frameRatePrefix, reports)) {
            ADD_FAILURE() << "stdout:\n" << program.out << "\nstderr:\n" << program.err;
            return -1;
        }
        EXPECT_TRUE(harness::pressEscape(server.display, program));
        harness::waitForExit(program);
        EXPECT_FALSE(program.timedOut) << "the program did not end";
        EXPECT_EQ(program.status, 0) << "stderr:\n" << program.err;
        // heaptrack's own lines share stdout with the program's.
        EXPECT_GE(harness::countLinesWithPrefix(program.out, harness::frameRatePrefix), reports);
        static const std::regex leaked(R"(leaked allocations:\s+([0-9]+))");
        std::smatch match;
        if (!std::regex_search(program.err, match, leaked)) {
            ADD_FAILURE() << "no count from heaptrack; stderr:\n" << program.err;
            return -1;
        }
        return std::stol(match[1]);
    }

    XServer server;
    Process program;
    std::string directory;
};

TEST_F(Soak, KeepsReportingWithSteadyMemoryForAMinute)
{
    const ProgramCase* which = soakProgram();
    ASSERT_NE(which, nullptr) << soakProgramName << " is not among the programs";
    ASSERT_TRUE(harness::startXServer(server)) << "Xvfb did not start";
    ASSERT_TRUE(harness::startProcess(program, {programPath(*which)},
                                      harness::environmentFor(server.display)));
    ASSERT_TRUE(harness::waitForLines(program, harness::frameRatePrefix, 1))
        << "stdout:\n" << program.out << "\nstderr:\n" << program.err;

    const auto start = Clock::now();
    auto nextSample = start + settleTime;
    std::vector<Sample> samples;
    for (;;) {
        const int reports = harness::countLinesWithPrefix(program.out, harness::frameRatePrefix);
        ASSERT_TRUE(harness::waitForLines(program, harness::frameRatePrefix, reports + 1, reportGapLimit))
            << "no new report within " << reportGapLimit.count() << " ms after " << reports
            << " reports; stderr:\n" << program.err;
        const auto now = Clock::now();
        if (now < nextSample) {
            continue;
        }
        const long kb = residentKb(program.pid);
        ASSERT_GT(kb, 0) << "no VmRSS for the running program";
        const long secondsIn = std::chrono::duration_cast<seconds>(now - start).count();
        samples.push_back({secondsIn, kb, harness::countLinesWithPrefix(program.out, harness::frameRatePrefix)});
        if (now - start >= soakTime) {
            break;
        }
        nextSample += sampleInterval;
    }

    long growthKb = 0;
    for (const Sample& s : samples) {
        growthKb = std::max(growthKb, s.residentKb - samples.front().residentKb);
    }
    const int framesMeasured = (samples.back().reports - samples.front().reports) * framesPerReport;
    EXPECT_LE(growthKb, residentGrowthLimitKb)
        << "resident memory grew over " << framesMeasured << " frames:" << table(samples);

    ASSERT_TRUE(harness::pressEscape(server.display, program));
    harness::waitForExit(program);
    EXPECT_FALSE(program.timedOut) << "the program did not end";
    EXPECT_TRUE(program.exited);
    EXPECT_EQ(program.status, 0);
    EXPECT_TRUE(harness::sameText("", program.err));
    for (const std::string& line : harness::splitLines(program.out)) {
        EXPECT_TRUE(harness::isFrameRateLine(line)) << "not a frame-rate line: " << line;
    }
}

TEST_F(Soak, LeavesNoMoreHeapBlocksAfterAThousandMoreFrames)
{
    const ProgramCase* which = soakProgram();
    ASSERT_NE(which, nullptr) << soakProgramName << " is not among the programs";
    ASSERT_EQ(access(heaptrackPath, X_OK), 0)
        << heaptrackPath << " is missing (Debian package heaptrack)";
    std::string pattern = (std::filesystem::temp_directory_path() / "mrtfill-heap-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "no temporary directory";
    directory = pattern;
    ASSERT_TRUE(harness::startXServer(server)) << "Xvfb did not start";

    const long afterShortRun = blocksLeftAfter(*which, shortRunReports);
    ASSERT_GE(afterShortRun, 0);
    const long afterLongRun = blocksLeftAfter(*which, longRunReports);
    ASSERT_GE(afterLongRun, 0);
    EXPECT_LE(afterLongRun - afterShortRun, extraBlocksLimit)
        << afterShortRun << " blocks left after " << shortRunReports << " reports, "
        << afterLongRun << " after " << longRunReports;
}

}  // namespace

// What the programs render on the real driver (llvmpipe under a private
// Xvfb): the preloaded fault library fills all six attachments and the
// window with a sentinel colour before frame 1, then reads them back after
// frame 1 and after frame 50, and writes what it found to a report file.
// The run itself is the program's own, ended by Escape at frame 100.
#include "harness.h"
#include "programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using harness::Process;
using harness::XServer;

constexpr int attachmentCount = 6;
constexpr long texelCount = 800L * 600L;
constexpr int lateFrame = 50;
constexpr int lastFrame = 100;
constexpr int frameRateLines = lastFrame / 50;
constexpr char missing[] = "<missing>";

// Stages of the report: "before" is taken at the first loop-condition test,
// "after1" after frame 1, "late" after frame 50.
constexpr char beforeFrames[] = "before";
constexpr char afterFirstFrame[] = "after1";
constexpr char afterLateFrame[] = "late";

using Report = std::map<std::string, std::string>;

Report readReport(const std::string& path)
{
    Report report;
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            report[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return report;
}

std::string valueOf(const Report& report, const std::string& key)
{
    const auto found = report.find(key);
    return found == report.end() ? missing : found->second;
}

// The report's lines for these keys, in this order, as "key=value" text.
std::string reported(const Report& report, const std::vector<std::string>& keys)
{
    std::string text;
    for (const std::string& key : keys) {
        text += key + "=" + valueOf(report, key) + "\n";
    }
    return text;
}

std::vector<std::string> keysOf(const std::string& expected)
{
    std::vector<std::string> keys;
    for (const std::string& line : harness::splitLines(expected)) {
        keys.push_back(line.substr(0, line.find('=')));
    }
    return keys;
}

std::string hex(unsigned value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

std::string counts(const std::string& prefix, long grey, long sentinel)
{
    return prefix + ".grey=" + std::to_string(grey) + "\n" + prefix + ".sentinel=" +
           std::to_string(sentinel) + "\n" + prefix + ".other=0\n";
}

// Every texel of the attachment at the output location is grey; every
// texel of the other five still holds the sentinel.
std::string expectedAttachments(const ProgramCase& program, const std::string& stage)
{
    std::string text;
    for (int i = 0; i < attachmentCount; ++i) {
        const bool receives = i == program.outputLocation;
        text += counts(stage + ".attachment" + std::to_string(i), receives ? texelCount : 0,
                       receives ? 0 : texelCount);
    }
    return text;
}

// The state set-up leaves for the loop. Object names are the driver's
// choice, so they are taken from the report; what matters is how they
// relate: the texture bound on unit 0 is the last one set up, attachment 5.
std::string expectedState(const ProgramCase& program, const Report& report,
                          const std::string& stage)
{
    const std::string key = stage + ".";
    std::string text;
    for (int i = 0; i < attachmentCount; ++i) {
        const std::string attachment = "attachment" + std::to_string(i);
        text += key + attachment + "=" + valueOf(report, key + attachment) + "\n";
    }
    text += key + "active_texture=" + hex(0x84c0) + "\n";
    text += key + "texture_binding_2d=" + valueOf(report, key + "attachment5") + "\n";
    text += key + "draw_framebuffer=" + valueOf(report, key + "draw_framebuffer") + "\n";
    text += key + "read_framebuffer=0\n";
    text += key + "clear_color=0 0 0 0\n";
    for (int i = 0; i < attachmentCount; ++i) {
        const bool on = !program.colorMask || i == program.outputLocation;
        text += key + "color_writemask" + std::to_string(i) + "=" + (on ? "1111" : "0000") + "\n";
    }
    for (int i = 0; i < attachmentCount; ++i) {
        const bool listed = program.colorMask || i == program.outputLocation;
        text += key + "draw_buffer" + std::to_string(i) + "=" +
                (listed ? hex(0x8ce0u + static_cast<unsigned>(i)) : hex(0)) + "\n";
    }
    text += key + "viewport=0 0 800 600\n";
    text += key + "pack_alignment=4\n";
    text += key + "unpack_alignment=4\n";
    text += key + "pixel_pack_buffer=0\n";
    text += key + "pixel_unpack_buffer=0\n";
    return text;
}

class RenderedOutput : public testing::TestWithParam<ProgramCase> {
protected:
    void TearDown() override
    {
        harness::killProcess(program);
        harness::stopXServer(server);
        std::remove(reportPath.c_str());
    }

    // Runs the program with the read-back to its end at frame 100 and
    // checks the run itself was undisturbed; then the report is read.
    void runWithReadBack()
    {
        ASSERT_TRUE(harness::startXServer(server)) << "Xvfb did not start";
        std::remove(reportPath.c_str());
        const std::vector<std::string> env = harness::environmentFor(
            server.display,
            {std::string("LD_PRELOAD=") + FAULT_LIBRARY,
             "MRTFILL_FAULT_LOOP_READBACK=" + std::to_string(lateFrame),
             "MRTFILL_FAULT_LOOP_ESCAPE_AT=" + std::to_string(lastFrame),
             "MRTFILL_FAULT_LOOP_REPORT=" + reportPath});
        ASSERT_TRUE(harness::startProcess(program, {programPath(GetParam())}, env));
        harness::waitForExit(program, harness::reportTimeout);
        ASSERT_FALSE(program.timedOut) << "the program did not end\nstdout:\n"
                                       << program.out << "\nstderr:\n" << program.err;
        ASSERT_TRUE(program.exited) << "the program was ended by a signal\nstdout:\n"
                                    << program.out << "\nstderr:\n" << program.err;
        EXPECT_EQ(program.status, 0);
        EXPECT_TRUE(harness::sameText("", program.err));
        const std::vector<std::string> lines = harness::splitLines(program.out);
        EXPECT_EQ(lines.size(), static_cast<std::size_t>(frameRateLines)) << program.out;
        for (const std::string& line : lines) {
            EXPECT_TRUE(harness::isFrameRateLine(line)) << "not a frame-rate line: " << line;
        }
        report = readReport(reportPath);
        ASSERT_FALSE(report.empty()) << "no report from the read-back";
        // The grey test below is for 8-bit channels.
        for (int i = 0; i < attachmentCount; ++i) {
            ASSERT_EQ(valueOf(report, "attachment" + std::to_string(i) + ".bits"), "8 8 8 8")
                << "attachment " << i;
        }
        // No GL error was pending when the loop began, and the read-back
        // raised none.
        const std::string errors = "loop_start.gl_error=0x0\nfill.gl_error=0x0\n"
                                   "after1.gl_error=0x0\nlate.gl_error=0x0\n";
        EXPECT_TRUE(harness::sameText(errors, reported(report, keysOf(errors))));
    }

    XServer server;
    Process program;
    Report report;
    std::string reportPath =
        testing::TempDir() + "mrtfill_render_" + std::to_string(getpid()) + "_report";
};

TEST_P(RenderedOutput, OnlyTheAttachmentAtTheOutputLocationTurnsGrey)
{
    ASSERT_NO_FATAL_FAILURE(runWithReadBack());
    for (const std::string stage : {afterFirstFrame, afterLateFrame}) {
        const std::string expected = expectedAttachments(GetParam(), stage);
        EXPECT_TRUE(harness::sameText(expected, reported(report, keysOf(expected))));
    }
}

// The window was filled with the sentinel before frame 1 and frame 1's swap
// presented it, so a clear or a draw that reached the window's framebuffer
// would show.
TEST_P(RenderedOutput, WindowReceivesNoDraw)
{
    ASSERT_NO_FATAL_FAILURE(runWithReadBack());
    const std::string expected = counts(std::string(afterFirstFrame) + ".window", 0, texelCount);
    EXPECT_TRUE(harness::sameText(expected, reported(report, keysOf(expected))));
}

// The state is the same before frame 1 and after frame 50: set-up left it,
// the loop changes none of it, and the read-backs put back what they used.
TEST_P(RenderedOutput, LoopRunsInTheStateSetUpLeft)
{
    ASSERT_NO_FATAL_FAILURE(runWithReadBack());
    for (const std::string stage : {beforeFrames, afterLateFrame}) {
        const std::string expected = expectedState(GetParam(), report, stage);
        EXPECT_TRUE(harness::sameText(expected, reported(report, keysOf(expected))));

        std::set<std::string> attached;
        for (int i = 0; i < attachmentCount; ++i) {
            attached.insert(valueOf(report, stage + ".attachment" + std::to_string(i)));
        }
        EXPECT_EQ(attached.size(), static_cast<std::size_t>(attachmentCount))
            << "six different textures are attached";
        EXPECT_EQ(attached.count("0"), 0u) << "every attachment is a texture";
        EXPECT_NE(valueOf(report, stage + ".draw_framebuffer"), "0")
            << "the off-screen framebuffer is bound for drawing";
    }
    std::vector<std::string> names = {"draw_framebuffer"};
    for (int i = 0; i < attachmentCount; ++i) {
        names.push_back("attachment" + std::to_string(i));
    }
    for (const std::string& what : names) {
        EXPECT_EQ(valueOf(report, std::string(beforeFrames) + "." + what),
                  valueOf(report, std::string(afterLateFrame) + "." + what))
            << what << " is the same object throughout";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, RenderedOutput, testing::ValuesIn(allPrograms),
                         [](const auto& info) { return programCaseName(info.param); });

}  // namespace

// Render-loop edge cases that real timing cannot pin down: how many times
// the loop condition says "go on", at which frame Escape is seen, and what
// the steady clock reads. The preloaded fault library steers just those two
// GLFW answers and the clock; the programs, GLFW, the driver (llvmpipe) and
// the X server (a private Xvfb) are real.
#include "harness.h"
#include "programs.h"
#include "trace_reading.h"
#include "trace_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using harness::Process;
using harness::XServer;

constexpr int drawsPerFrame = 100;
constexpr char closeFromSetting[] = "MRTFILL_FAULT_LOOP_CLOSE_FROM=";
constexpr char escapeAtSetting[] = "MRTFILL_FAULT_LOOP_ESCAPE_AT=";
constexpr char reportSetting[] = "MRTFILL_FAULT_LOOP_REPORT=";

// The clock's answers to the program's reads in turn, from an arbitrary
// origin, and the line each interval must print: the frame rate of 50
// frames computed in whole microseconds and single precision. A second
// read anywhere shifts every later interval.
constexpr std::int64_t clockOrigin = 7000000000000;
struct ScriptedInterval {
    std::int64_t nanoseconds;
    const char* line;
};
const ScriptedInterval scriptedIntervals[] = {
    {3000000000, "FPS: 16.6667"},
    {10101000, "FPS: 4950.01"},
    // the part below a microsecond is dropped before any division
    {1000000999, "FPS: 50"},
    // no whole microsecond at all
    {999, "FPS: inf"},
    {1000000000, "FPS: 50"},
};

std::string clockSetting()
{
    std::int64_t reading = clockOrigin;
    std::string setting = "MRTFILL_FAULT_LOOP_CLOCK=" + std::to_string(reading);
    for (const ScriptedInterval& interval : scriptedIntervals) {
        reading += interval.nanoseconds;
        setting += "," + std::to_string(reading);
    }
    return setting;
}

std::string scriptedFrameRateLines(int count)
{
    std::string lines;
    for (int i = 0; i < count && i < static_cast<int>(std::size(scriptedIntervals)); ++i) {
        lines += std::string(scriptedIntervals[i].line) + "\n";
    }
    return lines;
}

struct LoopCase {
    const char* name;
    std::string setting;    // what the library is told, e.g. close from test 50
    int frames;             // frames the run draws
    int frameRateLines;     // lines it prints
    int conditionTests;     // calls of glfwWindowShouldClose
};

void PrintTo(const LoopCase& loop, std::ostream* out)
{
    *out << loop.name;
}

// A close flag seen at test N means N - 1 frames; Escape seen at frame N
// means that frame is still completed and the flag is found at test N + 1.
const LoopCase loopCases[] = {
    {"CloseFlagAlreadySet", std::string(closeFromSetting) + "1", 0, 0, 1},
    {"FortyNineFrames", std::string(closeFromSetting) + "50", 49, 0, 50},
    {"FiftyFrames", std::string(closeFromSetting) + "51", 50, 1, 51},
    {"HundredFortyNineFrames", std::string(closeFromSetting) + "150", 149, 2, 150},
    {"EscapeAtFirstFrame", std::string(escapeAtSetting) + "1", 1, 0, 2},
    {"EscapeAtFrameFifty", std::string(escapeAtSetting) + "50", 50, 1, 51},
    {"TwoHundredFrames", std::string(closeFromSetting) + "201", 200, 4, 201},
};

// What the library writes at the program's exit: one key test per frame,
// one clock read before the loop and one per report, each taken with no
// part of a line written yet.
std::string expectedCallCounts(const LoopCase& loop)
{
    return "window_should_close_calls=" + std::to_string(loop.conditionTests) + "\n" +
           "get_key_calls=" + std::to_string(loop.frames) + "\n" +
           "steady_clock_reads=" + std::to_string(1 + loop.frameRateLines) + "\n" +
           "steady_clock_reads_with_output_pending=0\n";
}

// The expected standard output has `count` frame-rate lines; their values
// are measured, so each actual frame-rate line stands for itself and
// anything else shows up as a mismatch against the form of such a line.
std::string expectedFrameRateLines(const std::string& actual, int count)
{
    const std::vector<std::string> lines = harness::splitLines(actual);
    std::string expected;
    for (int i = 0; i < count; ++i) {
        const bool measured = i < static_cast<int>(lines.size()) &&
                              harness::isFrameRateLine(lines[static_cast<std::size_t>(i)]);
        expected += (measured ? lines[static_cast<std::size_t>(i)]
                              : std::string(harness::frameRatePrefix) + "<frame rate>") +
                    "\n";
    }
    return expected;
}

class LoopFixture {
protected:
    void startRun(const std::vector<std::string>& argv, const std::vector<std::string>& settings)
    {
        ASSERT_TRUE(harness::startXServer(server)) << "Xvfb did not start";
        std::remove(reportPath.c_str());
        std::vector<std::string> extra = {std::string("LD_PRELOAD=") + FAULT_LIBRARY,
                                          reportSetting + reportPath};
        extra.insert(extra.end(), settings.begin(), settings.end());
        const std::vector<std::string> env = harness::environmentFor(server.display, extra);
        ASSERT_TRUE(harness::startProcess(program, argv, env));
        // 150 frames of a colour-mask program take a few seconds on an idle
        // machine; the bound leaves room for a loaded one.
        harness::waitForExit(program, harness::reportTimeout);
        ASSERT_FALSE(program.timedOut) << "the program did not end\nstdout:\n"
                                       << program.out << "\nstderr:\n" << program.err;
        ASSERT_TRUE(program.exited) << "the program was ended by a signal\nstdout:\n"
                                    << program.out << "\nstderr:\n" << program.err;
    }

    void cleanUp()
    {
        // Under apitrace the program is the tracer's child.
        harness::killProcessAndChildren(program);
        harness::stopXServer(server);
        std::remove(reportPath.c_str());
    }

    // One file per test process, so parallel test cases never share it.
    std::string scratchPath(const std::string& what) const
    {
        return testing::TempDir() + "mrtfill_loop_" + std::to_string(getpid()) + "_" + what;
    }

    XServer server;
    Process program;
    std::string reportPath = scratchPath("report");
};

class LoopEdge : public testing::TestWithParam<std::tuple<ProgramCase, LoopCase>>,
                 public LoopFixture {
protected:
    void TearDown() override { cleanUp(); }
};

TEST_P(LoopEdge, PrintsOneLinePerFiftyFramesAndEndsCleanly)
{
    const ProgramCase& which = std::get<0>(GetParam());
    const LoopCase& loop = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(startRun({programPath(which)}, {loop.setting, clockSetting()}));

    EXPECT_EQ(program.status, 0);
    EXPECT_TRUE(harness::sameText("", program.err));
    EXPECT_TRUE(harness::sameText(scriptedFrameRateLines(loop.frameRateLines), program.out));
    // Written at exit, after main returned: the loop condition was tested
    // as often as the case says, Escape once a frame and the clock once
    // before the loop and once a report.
    EXPECT_TRUE(harness::sameText(expectedCallCounts(loop), harness::readFile(reportPath)));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, LoopEdge, testing::Combine(testing::ValuesIn(allPrograms), testing::ValuesIn(loopCases)),
    [](const auto& info) {
        return programCaseName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// ---- the same edges seen in the call trace ----

// A call without its number; a GLX call keeps only its name (its arguments
// are pointers and window ids), and whether it releases the context.
std::string normalisedCall(const std::string& call)
{
    if (call.rfind("glX", 0) != 0) {
        return call;
    }
    const std::string name = call.substr(0, call.find('('));
    return call.find("ctx = NULL") != std::string::npos ? name + "(ctx = NULL)" : name;
}

// Runs of one call become one line with a count, so a frame reads as three
// lines however many draws it has.
std::string collapsedRuns(const std::vector<std::string>& calls, std::size_t begin,
                          std::size_t end)
{
    std::string text;
    for (std::size_t i = begin; i < end;) {
        std::size_t j = i;
        while (j < end && calls[j] == calls[i]) {
            ++j;
        }
        text += calls[i] + (j - i > 1 ? " x" + std::to_string(j - i) : "") + "\n";
        i = j;
    }
    return text;
}

// The first captured group of the first call that matches, or "?".
std::string nameFrom(const std::vector<std::string>& calls, const std::string& pattern)
{
    const std::regex expression(pattern);
    std::smatch match;
    for (const std::string& call : calls) {
        if (std::regex_match(call, match, expression)) {
            return match[1];
        }
    }
    return "?";
}

std::string expectedFrames(int frames)
{
    std::string text;
    for (int i = 0; i < frames; ++i) {
        text += "glClear(mask = GL_COLOR_BUFFER_BIT)\n";
        text += "glDrawArrays(mode = GL_TRIANGLES, first = 0, count = 6) x" +
                std::to_string(drawsPerFrame) + "\n";
        text += "glXSwapBuffers\n";
    }
    return text;
}

// Everything is deleted by the names that set-up generated, and the
// context is released and destroyed last.
std::string expectedTearDown(const std::vector<std::string>& calls)
{
    return "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)\n"
           "glBindVertexArray(array = 0)\n"
           "glUseProgram(program = 0)\n"
           "glDeleteProgram(program = " +
           nameFrom(calls, R"(glUseProgram\(program = ([0-9]+)\))") +
           ")\n"
           "glDeleteBuffers(n = 1, buffers = &" +
           nameFrom(calls, R"(glGenBuffers\(n = 1, buffers = &([0-9]+)\))") +
           ")\n"
           "glDeleteVertexArrays(n = 1, arrays = &" +
           nameFrom(calls, R"(glGenVertexArrays\(n = 1, arrays = &([0-9]+)\))") +
           ")\n"
           "glDeleteFramebuffers(n = 1, framebuffers = &" +
           nameFrom(calls, R"(glGenFramebuffers\(n = 1, framebuffers = &([0-9]+)\))") +
           ")\n"
           "glDeleteTextures(n = 6, textures = " +
           nameFrom(calls, R"(glGenTextures\(n = 6, textures = (\{[0-9, ]+\})\))") +
           ")\n"
           "glXMakeCurrent(ctx = NULL)\n"
           "glXDestroyContext\n";
}

// No frame at all, and a frame that Escape ends.
const LoopCase tracedCases[] = {
    {"CloseFlagAlreadySet", std::string(closeFromSetting) + "1", 0, 0, 1},
    {"EscapeAtFrameFifty", std::string(escapeAtSetting) + "50", 50, 1, 51},
};

class TracedLoopEdge : public testing::TestWithParam<std::tuple<ProgramCase, LoopCase>>,
                       public LoopFixture {
protected:
    void TearDown() override
    {
        cleanUp();
        std::remove(tracePath.c_str());
    }

    std::string tracePath = scratchPath("calls.trace");
};

TEST_P(TracedLoopEdge, DrawsExactlyItsFramesThenTearsDown)
{
    const ProgramCase& which = std::get<0>(GetParam());
    const LoopCase& traced = std::get<1>(GetParam());
    std::remove(tracePath.c_str());
    ASSERT_NO_FATAL_FAILURE(startRun(
        {"/usr/bin/apitrace", "trace", "-o", tracePath, programPath(which)}, {traced.setting}));
    EXPECT_EQ(program.status, 0);
    EXPECT_TRUE(harness::sameText("", harness::withoutLinesStartingWith(program.err, harness::apitracePrefix)));
    EXPECT_TRUE(harness::sameText(expectedFrameRateLines(program.out, traced.frameRateLines),
                                  program.out));
    EXPECT_TRUE(harness::sameText(expectedCallCounts(traced), harness::readFile(reportPath)));

    std::vector<std::string> calls;
    ASSERT_TRUE(trace::readTrace(tracePath, "", calls, harness::exitTimeout))
        << "apitrace dump failed";
    for (std::string& call : calls) {
        call = normalisedCall(call);
    }

    // The loop starts after the last set-up call: the completeness check,
    // or the last colour mask in the colour-mask programs.
    std::size_t loopBegin = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind("glCheckFramebufferStatus(", 0) == 0 ||
            calls[i].rfind("glColorMaski(", 0) == 0) {
            loopBegin = i + 1;
        }
    }
    ASSERT_LT(loopBegin, calls.size()) << "no end of set-up in the trace of " << calls.size() << " calls";
    std::size_t tearDownBegin = loopBegin;
    while (tearDownBegin < calls.size() &&
           calls[tearDownBegin] != "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)") {
        ++tearDownBegin;
    }
    EXPECT_TRUE(harness::sameText(expectedFrames(traced.frames),
                                  collapsedRuns(calls, loopBegin, tearDownBegin)));

    // GLFW's own GLX calls on the way out, other than releasing and
    // destroying the context, are its business.
    std::vector<std::string> tearDown;
    for (std::size_t i = tearDownBegin; i < calls.size(); ++i) {
        if (calls[i].rfind("glX", 0) != 0 || calls[i] == "glXMakeCurrent(ctx = NULL)" ||
            calls[i] == "glXDestroyContext") {
            tearDown.push_back(calls[i]);
        }
    }
    EXPECT_TRUE(harness::sameText(expectedTearDown(calls),
                                  collapsedRuns(tearDown, 0, tearDown.size())));
}

INSTANTIATE_TEST_SUITE_P(Programs, TracedLoopEdge,
                         testing::Combine(testing::ValuesIn(allPrograms),
                                          testing::ValuesIn(tracedCases)),
                         [](const auto& info) {
                             return programCaseName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace

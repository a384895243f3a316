// The four real programs on the real driver under a private Xvfb: a normal
// run ended by Escape or by the window manager's close request, and the
// environments in which set-up cannot even start.
#include "harness.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using harness::Process;
using harness::XServer;

enum class Ending { escape, closeWindow };

struct RunCase {
    const char* name;
    Ending ending;
    std::vector<std::string> arguments;
};

void PrintTo(const RunCase& run, std::ostream* out)
{
    *out << run.name;
}

const RunCase runCases[] = {
    {"Escape", Ending::escape, {}},
    {"CloseWindow", Ending::closeWindow, {}},
    // the programs take no arguments; these must change nothing
    {"EscapeWithArguments", Ending::escape, {"--help", "-x", "3", ""}},
};

std::vector<std::string> commandLine(const ProgramCase& program,
                                     const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> argv = {programPath(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

class NormalRun : public testing::TestWithParam<std::tuple<ProgramCase, RunCase>> {
protected:
    void TearDown() override
    {
        harness::killProcess(program);
        harness::stopXServer(server);
    }

    XServer server;
    Process program;
};

TEST_P(NormalRun, ReportsFrameRatesAndEndsCleanly)
{
    const ProgramCase& which = std::get<0>(GetParam());
    const RunCase& run = std::get<1>(GetParam());
    ASSERT_TRUE(harness::startXServer(server)) << "Xvfb did not start";
    ASSERT_TRUE(harness::startProcess(program, commandLine(which, run.arguments),
                                      harness::environmentFor(server.display)));

    ASSERT_TRUE(harness::waitForLines(program, "FPS: ", 2))
        << "stdout:\n" << program.out << "\nstderr:\n" << program.err;
    if (run.ending == Ending::escape) {
        ASSERT_TRUE(harness::pressEscape(server.display, program));
    } else {
        ASSERT_TRUE(harness::closeWindow(server.display, CLOSE_WINDOW_HELPER));
    }
    harness::waitForExit(program);

    EXPECT_FALSE(program.timedOut) << "the program did not end";
    EXPECT_TRUE(program.exited);
    EXPECT_EQ(program.status, 0);
    EXPECT_TRUE(harness::sameText("", program.err));
    ASSERT_FALSE(program.out.empty());
    EXPECT_EQ(program.out.back(), '\n');
    const std::vector<std::string> lines = harness::splitLines(program.out);
    EXPECT_GE(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_TRUE(harness::isFrameRateLine(line)) << "not a frame-rate line: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, NormalRun, testing::Combine(testing::ValuesIn(allPrograms), testing::ValuesIn(runCases)),
    [](const auto& info) {
        return programCaseName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

class SetUpFailure : public testing::TestWithParam<ProgramCase> {
protected:
    void TearDown() override
    {
        harness::killProcess(program);
        harness::stopXServer(server);
    }

    void runToEnd(const std::string& display)
    {
        ASSERT_TRUE(harness::startProcess(program, commandLine(GetParam()),
                                          harness::environmentFor(display)));
        harness::waitForExit(program);
        ASSERT_FALSE(program.timedOut) << "the program did not end";
        ASSERT_TRUE(program.exited);
    }

    XServer server;
    Process program;
};

TEST_P(SetUpFailure, NoDisplayMeansGlfwCannotStart)
{
    runToEnd("");
    EXPECT_EQ(program.status, 3);
    EXPECT_TRUE(harness::sameText("", program.out));
    EXPECT_TRUE(harness::sameText("Error: glfw init failed.\n", program.err));
}

TEST_P(SetUpFailure, NoGlxMeansNoWindow)
{
    ASSERT_TRUE(harness::startXServer(server, {"-extension", "GLX"})) << "Xvfb did not start";
    runToEnd(server.display);
    EXPECT_EQ(program.status, 1);
    EXPECT_TRUE(harness::sameText("", program.out));
    EXPECT_TRUE(harness::sameText("Error: window is null.\n", program.err));
}

INSTANTIATE_TEST_SUITE_P(Programs, SetUpFailure, testing::ValuesIn(allPrograms),
                         [](const auto& info) { return programCaseName(info.param); });

}  // namespace

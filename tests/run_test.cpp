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

// How a normal run is ended: with an Escape key press, or with a close request sent through
// CLOSE_WINDOW_HELPER.
enum class Ending { escape, closeWindow };

struct RunCase {
    const char* name;
    Ending ending;
    std::vector<std::string> arguments;
};

// Lets gtest name a case by its name, not by its raw bytes, in failure messages.
void PrintTo(const RunCase& run, std::ostream* out)
{
    *out << run.name;
}

// Combine pairs every program with each of these cases, so each program runs three times.
const RunCase runCases[] = {
    {"Escape", Ending::escape, {}},
    {"CloseWindow", Ending::closeWindow, {}},
    // the programs take no arguments; these must change nothing
    {"EscapeWithArguments", Ending::escape, {"--help", "-x", "3", ""}},
};

// The argv for startProcess: the program's path first, then the extra arguments in order, empty
// strings included.
std::vector<std::string> commandLine(const ProgramCase& program,
                                     const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> argv = {programPath(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

class NormalRun : public harness::ProgramTest<std::tuple<ProgramCase, RunCase>> {};

TEST_P(NormalRun, ReportsFrameRatesAndEndsCleanly)
{
    const ProgramCase& which = std::get<0>(GetParam());
    const RunCase& run = std::get<1>(GetParam());
    ASSERT_TRUE(harness::startXServer(server)) << "Xvfb did not start";
    ASSERT_TRUE(harness::startProcess(program, commandLine(which, run.arguments),
                                      harness::environmentFor(server.display)));

    // Two frame-rate lines show that the render loop is running before it is asked to end; on
    // failure, both streams are shown.
    ASSERT_TRUE(harness::waitForLines(program, "FPS: ", 2))
        << "stdout:\n" << program.out << "\nstderr:\n" << program.err;
    if (run.ending == Ending::escape) {
        ASSERT_TRUE(harness::pressEscape(server.display, program));
    } else {
        ASSERT_TRUE(harness::closeWindow(server.display, CLOSE_WINDOW_HELPER));
    }
    // timedOut below tells whether the program ended within the wait.
    harness::waitForExit(program);

    EXPECT_FALSE(program.timedOut) << "the program did not end";
    EXPECT_TRUE(program.exited);
    EXPECT_EQ(program.status, 0);
    // A clean end leaves nothing at all on stderr.
    EXPECT_TRUE(harness::sameText("", program.err));
    // Checked first so that back() below is never called on an empty string.
    ASSERT_FALSE(program.out.empty());
    // The last report must be a complete line.
    EXPECT_EQ(program.out.back(), '\n');
    const std::vector<std::string> lines = harness::splitLines(program.out);
    // At least the two lines waited for above, and the loop demands that every line, not just
    // some, is a frame-rate line.
    EXPECT_GE(lines.size(), 2u);
    for (const std::string& line : lines) {
        EXPECT_TRUE(harness::isFrameRateLine(line)) << "not a frame-rate line: " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Programs, NormalRun, testing::Combine(testing::ValuesIn(allPrograms), testing::ValuesIn(runCases)),
    [](const auto& info) {
        // Test names take the form <program>_<case>, for example ..._CloseWindow.
        return programCaseName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// Environments in which set-up cannot get as far as a window: the first
// message on stderr is the only output.
struct EnvironmentCase {
    const char* name;
    bool xServer;
    std::vector<std::string> xServerArgs;
    std::vector<std::string> env;
    const char* err;
    int status;
};

void PrintTo(const EnvironmentCase& environment, std::ostream* out)
{
    *out << environment.name;
}

// Each case gives the exact stderr text and exit status expected; NoDisplay starts no Xvfb at all.
const EnvironmentCase environmentCases[] = {
    {"NoDisplay", false, {}, {}, "Error: glfw init failed.\n", 3},
    {"NoGlx", true, {"-extension", "GLX"}, {}, "Error: window is null.\n", 1},
    // the real driver, made to offer no more than OpenGL 3.2
    {"NoCoreContext33", true, {}, {"MESA_GL_VERSION_OVERRIDE=3.2"}, "Error: window is null.\n", 1},
};

class SetUpFailure : public harness::ProgramTest<std::tuple<ProgramCase, EnvironmentCase>> {};

TEST_P(SetUpFailure, WritesItsMessageAndExits)
{
    const ProgramCase& which = std::get<0>(GetParam());
    const EnvironmentCase& environment = std::get<1>(GetParam());
    // Only cases with xServer set start Xvfb, passing their extra arguments, such as the ones that
    // remove GLX.
    if (environment.xServer) {
        ASSERT_TRUE(harness::startXServer(server, environment.xServerArgs)) << "Xvfb did not start";
    }
    // No extra program arguments here; the case's env entries are added to the display's
    // environment.
    ASSERT_TRUE(harness::startProcess(program, commandLine(which),
                                      harness::environmentFor(server.display, environment.env)));
    harness::waitForExit(program);

    // ASSERT rather than EXPECT, because the status and output checks below mean nothing if the
    // program never exited.
    ASSERT_FALSE(program.timedOut) << "the program did not end";
    ASSERT_TRUE(program.exited);
    EXPECT_EQ(program.status, environment.status);
    // A set-up failure writes nothing to stdout.
    EXPECT_TRUE(harness::sameText("", program.out));
    EXPECT_TRUE(harness::sameText(environment.err, program.err));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, SetUpFailure,
    testing::Combine(testing::ValuesIn(allPrograms), testing::ValuesIn(environmentCases)),
    [](const auto& info) {
        return programCaseName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

}  // namespace

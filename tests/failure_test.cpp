// Every way set-up can fail, in all four programs, with exact output, exit
// status and what each exit releases: GLFW or the window failing, GLEW
// giving up, an incomplete framebuffer, an error left pending, and each
// failure of building the shader program followed by the error that making
// its result current raises. The programs, GLFW, the driver (llvmpipe) and the X server (a
// private Xvfb) are real; the preloaded fault library (fault/gl_faults.c)
// bends a single call per case and reports the calls it saw. Where the real
// stack can fail by itself it is made to: the compiler gets a broken source,
// the linker an unresolved call, the framebuffer an empty attachment, the
// driver an invalid argument, GLFW a machine without a display or without
// a 3.3 core context. Only what no real call can do is faked: a creation
// returning 0, a null version string, an error code outside the table, a
// reported log length, shader queries left unanswered.
#include "fault/gl_faults.h"
#include "harness.h"
#include "programs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using harness::Process;
using harness::XServer;

// Mesa skips compiling a source it finds in its on-disk shader cache and
// then has no log to give, so a warning would show only on the first run on
// a machine. With the cache off every run really compiles.
constexpr char noShaderCache[] = "MESA_SHADER_CACHE_DISABLE=true";
constexpr char logLine[] = "Log: \n";
constexpr char errorOccurred[] = "OpenGL error occured.\n";
constexpr int attachmentCount = 6;  // one colour mask each in the colour-mask programs

// The texts of the real errors these cases raise.
constexpr char invalidEnumText[] =
    "OpenGL error: 1280\n"
    "Error string: An unacceptable value is specified for an enumerated argument.\n";
constexpr char invalidValueText[] =
    "OpenGL error: 1281\n"
    "Error string: A numeric argument is out of range.\n";
constexpr char invalidOperationText[] =
    "OpenGL error: 1282\n"
    "Error string: The specified operation is not allowed in the current state.\n";

// GLSL appended to a shader's own text. The first does not compile; the
// second compiles but leaves a call the linker cannot resolve; the third
// compiles with a warning about the uninitialised read.
constexpr char notGlsl[] = "this is not glsl\n";
constexpr char unresolvedCall[] =
    "void mrtfillMissing();\n"
    "void mrtfillCaller() { mrtfillMissing(); }\n";
constexpr char uninitialisedRead[] = "float mrtfillUnset() { float x; return x; }\n";

// An attachment that receives nothing in any of the four programs: its
// emptiness still makes the framebuffer incomplete.
constexpr char idleTexture[] = "5";

std::string fault(const char* setting, const std::string& value)
{
    return std::string(setting) + "=" + value;
}

// The calls that the library reports, in order, without the object names,
// codes and lengths that the driver chooses. Building the program without a
// failure makes these, and llvmpipe gives no log for the embedded texts.
const std::vector<std::string> wholeBuild = {"shader vertex", "shader fragment", "source vertex",
                                             "source fragment", "program"};

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

struct Report {
    bool readable = false;
    std::vector<std::string> calls;
    std::string printedLogs;               // each log as the program must print it
    std::vector<std::string> logTexts;     // as the driver wrote them
    std::vector<unsigned> objectNames;     // shaders and programs that exist
    std::vector<unsigned> useProgramValues;
};

// Reads the records described in fault/gl_faults.h.
Report readReport(const std::string& path)
{
    Report report;
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return report;
    }
    const std::string text = harness::readFile(path);
    report.readable = true;

    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            report.readable = false;
            break;
        }
        const std::string record = text.substr(at, end - at);
        at = end + 1;
        // A number at the end is a name, a code or a length.
        const std::size_t lastBlank = record.rfind(' ');
        const bool numbered = lastBlank != std::string::npos && lastBlank + 1 < record.size() &&
                              record.find_first_not_of("0123456789", lastBlank + 1) ==
                                  std::string::npos;
        const std::string call = numbered ? record.substr(0, lastBlank) : record;
        const unsigned long number =
            numbered ? std::strtoul(record.c_str() + lastBlank + 1, nullptr, 10) : 0;
        report.calls.push_back(call);
        if (call.rfind("log ", 0) == 0) {
            if (at + number + 1 > text.size() || text[at + number] != '\n') {
                report.readable = false;
                break;
            }
            report.logTexts.push_back(text.substr(at, number));
            report.printedLogs += logLine + report.logTexts.back();
            at += number + 1;
        } else if ((call.rfind("shader ", 0) == 0 || call == "program") && number != 0) {
            report.objectNames.push_back(static_cast<unsigned>(number));
        } else if (call == "glUseProgram") {
            report.useProgramValues.push_back(static_cast<unsigned>(number));
        }
    }
    return report;
}

// The output of a case that shows the driver's own log text proves something
// only when that text is not empty.
testing::AssertionResult driverWroteEveryLog(const Report& report)
{
    for (const std::string& text : report.logTexts) {
        if (text.empty()) {
            return testing::AssertionFailure() << "the driver wrote an empty log";
        }
    }
    return testing::AssertionSuccess();
}

// The error glUseProgram raises for a value that is no linked program: none
// of the programs in these cases has linked, so naming any object at all,
// shader or program, is an invalid operation, and naming nothing an invalid
// value. Which names exist is the driver's choice, so it is read from the
// report.
const char* useProgramErrorText(unsigned value, const std::vector<unsigned>& objectNames)
{
    const bool namesAnObject =
        std::find(objectNames.begin(), objectNames.end(), value) != objectNames.end();
    return namesAnObject ? invalidOperationText : invalidValueText;
}

class FaultedRun {
protected:
    void startRun(const ProgramCase& program, const std::vector<std::string>& faults,
                  bool withDisplay = true)
    {
        std::string pattern = testing::TempDir() + "mrtfill_gl_report_XXXXXX";
        const int fd = mkstemp(pattern.data());
        ASSERT_GE(fd, 0) << "no report file in " << testing::TempDir();
        close(fd);
        reportPath = pattern;

        if (withDisplay) {
            ASSERT_TRUE(harness::startXServer(server)) << "Xvfb did not start";
        }
        std::vector<std::string> extra = {std::string("LD_PRELOAD=") + FAULT_LIBRARY,
                                          noShaderCache,
                                          fault(MRTFILL_FAULT_GL_REPORT, reportPath)};
        extra.insert(extra.end(), faults.begin(), faults.end());
        ASSERT_TRUE(harness::startProcess(runProcess, {programPath(program)},
                                          harness::environmentFor(server.display, extra)));
    }

    void waitForRunEnd()
    {
        harness::waitForExit(runProcess);
        ASSERT_FALSE(runProcess.timedOut) << "the program did not end";
        ASSERT_TRUE(runProcess.exited) << "the program was killed by a signal";
        report = readReport(reportPath);
        ASSERT_TRUE(report.readable) << "the report is missing or cut short";
    }

    void endRun()
    {
        harness::killProcess(runProcess);
        harness::stopXServer(server);
        if (!reportPath.empty()) {
            std::remove(reportPath.c_str());
        }
    }

    XServer server;
    Process runProcess;
    std::string reportPath;
    Report report;
};

// ---- set-up exits with a fixed message ----

struct ExitCase {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> calls;
    std::string stderrText;
    int status;
    bool withDisplay = true;
};

void PrintTo(const ExitCase& exit, std::ostream* out)
{
    *out << exit.name;
}

const std::vector<std::string> buildThenCheck = joined(wholeBuild, {"glUseProgram", "glGetError"});

// GLFW is ended on the exits that come before any GL object exists, and
// left to the end of the process on the later ones and when GLFW itself
// could not start.
const ExitCase exitCases[] = {
    {"GlfwInitFailed", {}, {}, "Error: glfw init failed.\n", 3, false},
    // the real driver, made to offer no more than OpenGL 3.2
    {"WindowIsNull",
     {"MESA_GL_VERSION_OVERRIDE=3.2"},
     {"glfwTerminate"},
     "Error: window is null.\n",
     1},
    // GLEW's only check of the context: a null GL_VERSION string. Nothing
    // of the program is built and the error state is never read.
    {"GlewNotOk",
     {fault(MRTFILL_FAULT_GL_NO_VERSION, "1")},
     {"glfwTerminate"},
     "Error: glew not OK.\n",
     2},
    // An incomplete framebuffer ends set-up before the error state is read
    // and before any colour mask is set.
    {"FramebufferIncomplete",
     {fault(MRTFILL_FAULT_GL_EMPTY_TEXTURE, idleTexture)},
     joined(wholeBuild, {"glUseProgram"}),
     "Error: framebuffer is incomplete.\n",
     1},
    {"FramebufferIncompleteWithErrorPending",
     {fault(MRTFILL_FAULT_GL_EMPTY_TEXTURE, idleTexture),
      fault(MRTFILL_FAULT_GL_BAD_TEX_PARAMETER, "1")},
     joined(wholeBuild, {"glUseProgram"}),
     "Error: framebuffer is incomplete.\n",
     1},
    // The error of making a failed build current is pending too, and the
    // build's own message and log still come first.
    {"FramebufferIncompleteAfterFailedBuild",
     {fault(MRTFILL_FAULT_GL_EMPTY_TEXTURE, idleTexture),
      fault(MRTFILL_FAULT_GL_VERTEX_TAIL, notGlsl)},
     {"shader vertex", "shader fragment", "source vertex", "log vertex", "glUseProgram"},
     "Error: could not compile vertex shader.\nError: framebuffer is incomplete.\n",
     1},
    // Real errors raised by the driver: a GL 1.1 call and a call fetched
    // by GLEW (the draw-buffer list, which precedes both checks).
    {"InvalidEnumPending",
     {fault(MRTFILL_FAULT_GL_BAD_TEX_PARAMETER, "1")},
     buildThenCheck,
     std::string(invalidEnumText) + errorOccurred,
     2},
    {"InvalidOperationPending",
     {fault(MRTFILL_FAULT_GL_REPEATED_DRAW_BUFFER, "1")},
     buildThenCheck,
     std::string(invalidOperationText) + errorOccurred,
     2},
    // Codes outside the table, which no real call raises: just past it,
    // just below it, and one whose top bit is set, printed as a signed
    // 32-bit value.
    {"CodePastTheTable",
     {fault(MRTFILL_FAULT_GL_ERROR_CODE, "1287")},
     buildThenCheck,
     "OpenGL error: 1287\nError string: No description available.\nOpenGL error occured.\n",
     2},
    {"CodeBelowTheTable",
     {fault(MRTFILL_FAULT_GL_ERROR_CODE, "1279")},
     buildThenCheck,
     "OpenGL error: 1279\nError string: No description available.\nOpenGL error occured.\n",
     2},
    {"CodeWithTopBitSet",
     {fault(MRTFILL_FAULT_GL_ERROR_CODE, "4294967295")},
     buildThenCheck,
     "OpenGL error: -1\nError string: No description available.\nOpenGL error occured.\n",
     2},
};

class SetUpExit : public FaultedRun,
                  public testing::TestWithParam<std::tuple<ProgramCase, ExitCase>> {
protected:
    void TearDown() override { endRun(); }
};

TEST_P(SetUpExit, WritesItsMessageAndEndsWithItsStatus)
{
    const ProgramCase& program = std::get<0>(GetParam());
    const ExitCase& exit = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(startRun(program, exit.faults, exit.withDisplay));
    ASSERT_NO_FATAL_FAILURE(waitForRunEnd());

    EXPECT_EQ(runProcess.status, exit.status);
    // stdout holds at most the logs of a failed build
    EXPECT_TRUE(driverWroteEveryLog(report));
    EXPECT_TRUE(harness::sameText(report.printedLogs, runProcess.out));
    EXPECT_TRUE(harness::sameText(exit.stderrText, runProcess.err));
    // and no colour mask is set, in the colour-mask programs too
    EXPECT_TRUE(harness::sameText(harness::joinLines(exit.calls), harness::joinLines(report.calls)));
}

INSTANTIATE_TEST_SUITE_P(Programs, SetUpExit,
                         testing::Combine(testing::ValuesIn(allPrograms),
                                          testing::ValuesIn(exitCases)),
                         [](const auto& info) {
                             return programCaseName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- a failed program build, then the error of making its result current ----

struct BuildCase {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> calls;
    const char* message;      // buildProgram's line on stderr
    unsigned result;          // what buildProgram hands back in place of a program
    const char* stdoutText;   // nullptr: the logs the driver wrote, each after "Log: "
};

void PrintTo(const BuildCase& build, std::ostream* out)
{
    *out << build.name;
}

const BuildCase buildCases[] = {
    {"VertexShaderIsZero",
     {fault(MRTFILL_FAULT_GL_NO_SHADER, "vertex")},
     {"shader vertex", "glUseProgram", "glGetError"},
     "Error: vertex shader is 0.",
     2,
     nullptr},
    {"FragmentShaderIsZero",
     {fault(MRTFILL_FAULT_GL_NO_SHADER, "fragment")},
     {"shader vertex", "shader fragment", "glUseProgram", "glGetError"},
     "Error: fragment shader is 0.",
     2,
     nullptr},
    // Both sources are broken; the fragment source must never reach GL.
    {"VertexCompileFails",
     {fault(MRTFILL_FAULT_GL_VERTEX_TAIL, notGlsl), fault(MRTFILL_FAULT_GL_FRAGMENT_TAIL, notGlsl)},
     {"shader vertex", "shader fragment", "source vertex", "log vertex", "glUseProgram",
      "glGetError"},
     "Error: could not compile vertex shader.",
     5,
     nullptr},
    {"FragmentCompileFails",
     {fault(MRTFILL_FAULT_GL_FRAGMENT_TAIL, notGlsl)},
     {"shader vertex", "shader fragment", "source vertex", "source fragment", "log fragment",
      "glUseProgram", "glGetError"},
     "Error: could not compile fragment shader.",
     5,
     nullptr},
    {"ProgramIsZero",
     {fault(MRTFILL_FAULT_GL_NO_PROGRAM, "1")},
     joined(wholeBuild, {"glUseProgram", "glGetError"}),
     "Error: program is 0.",
     2,
     nullptr},
    {"LinkFails",
     {fault(MRTFILL_FAULT_GL_VERTEX_TAIL, unresolvedCall)},
     joined(wholeBuild, {"log program", "glUseProgram", "glGetError"}),
     "Error: could not link.",
     2,
     nullptr},
    // The driver has a log for the broken shader, but what counts is the
    // length it reports: 0 prints nothing at all, 1 (the terminator alone)
    // the log line and nothing after it.
    {"CompileLogLengthZero",
     {fault(MRTFILL_FAULT_GL_VERTEX_TAIL, notGlsl), fault(MRTFILL_FAULT_GL_SHADER_LOG_LENGTH, "0")},
     {"shader vertex", "shader fragment", "source vertex", "glUseProgram", "glGetError"},
     "Error: could not compile vertex shader.",
     5,
     ""},
    {"CompileLogLengthOne",
     {fault(MRTFILL_FAULT_GL_VERTEX_TAIL, notGlsl), fault(MRTFILL_FAULT_GL_SHADER_LOG_LENGTH, "1")},
     {"shader vertex", "shader fragment", "source vertex", "log vertex", "glUseProgram",
      "glGetError"},
     "Error: could not compile vertex shader.",
     5,
     "Log: \n"},
    // A driver that answers neither the log length nor the compile status
    // of a valid shader: nothing is printed and the compile counts as failed.
    {"ShaderQueriesUnanswered",
     {fault(MRTFILL_FAULT_GL_SHADER_QUERIES_UNANSWERED, "1")},
     {"shader vertex", "shader fragment", "source vertex", "glUseProgram", "glGetError"},
     "Error: could not compile vertex shader.",
     5,
     ""},
};

class FailedProgramBuild : public FaultedRun,
                           public testing::TestWithParam<std::tuple<ProgramCase, BuildCase>> {
protected:
    void TearDown() override { endRun(); }
};

TEST_P(FailedProgramBuild, ReportsTheFailureThenTheErrorOfUsingItsResult)
{
    const ProgramCase& program = std::get<0>(GetParam());
    const BuildCase& build = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(startRun(program, build.faults));
    ASSERT_NO_FATAL_FAILURE(waitForRunEnd());

    EXPECT_EQ(runProcess.status, 2);
    if (build.stdoutText == nullptr) {
        EXPECT_TRUE(driverWroteEveryLog(report));
    }
    const std::string expectedOut =
        build.stdoutText != nullptr ? build.stdoutText : report.printedLogs;
    EXPECT_TRUE(harness::sameText(expectedOut, runProcess.out));
    const std::string expectedErr = std::string(build.message) + "\n" +
                                    useProgramErrorText(build.result, report.objectNames) +
                                    errorOccurred;
    EXPECT_TRUE(harness::sameText(expectedErr, runProcess.err));
    EXPECT_TRUE(harness::sameText(harness::joinLines(build.calls), harness::joinLines(report.calls)));
    // The failure value itself is made current, unexamined.
    EXPECT_EQ(report.useProgramValues, std::vector<unsigned>{build.result});
}

INSTANTIATE_TEST_SUITE_P(Programs, FailedProgramBuild,
                         testing::Combine(testing::ValuesIn(allPrograms),
                                          testing::ValuesIn(buildCases)),
                         [](const auto& info) {
                             return programCaseName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- runs that get through set-up and end by Escape ----

struct CompleteCase {
    const char* name;
    std::vector<std::string> faults;
    std::vector<std::string> buildCalls;
};

void PrintTo(const CompleteCase& run, std::ostream* out)
{
    *out << run.name;
}

const CompleteCase completeCases[] = {
    {"Plain", {}, wholeBuild},
    // A warning is a log of a successful compile: printed, and the run goes
    // on.
    {"CompileWarning",
     {fault(MRTFILL_FAULT_GL_VERTEX_TAIL, uninitialisedRead)},
     {"shader vertex", "shader fragment", "source vertex", "log vertex", "source fragment",
      "program"}},
};

class CompleteRun : public FaultedRun,
                    public testing::TestWithParam<std::tuple<ProgramCase, CompleteCase>> {
protected:
    void TearDown() override { endRun(); }
};

// The calls show that the whole run reads the error state exactly once,
// after making the program current and before any colour mask: counted here
// because apitrace keeps glGetError out of its traces, so the trace tests
// cannot see it.
TEST_P(CompleteRun, ReadsTheErrorStateOnceAndReportsFrameRates)
{
    const ProgramCase& program = std::get<0>(GetParam());
    const CompleteCase& run = std::get<1>(GetParam());
    ASSERT_NO_FATAL_FAILURE(startRun(program, run.faults));
    ASSERT_TRUE(harness::waitForLines(runProcess, harness::frameRatePrefix, 1))
        << "stdout:\n" << runProcess.out << "\nstderr:\n" << runProcess.err;
    ASSERT_TRUE(harness::pressEscape(server.display, runProcess));
    ASSERT_NO_FATAL_FAILURE(waitForRunEnd());

    EXPECT_EQ(runProcess.status, 0);
    EXPECT_TRUE(harness::sameText("", runProcess.err));

    // The logs first, exactly as the driver wrote them, then nothing but
    // frame-rate lines.
    EXPECT_TRUE(driverWroteEveryLog(report));
    const std::string& logs = report.printedLogs;
    const std::string rest = runProcess.out.compare(0, logs.size(), logs) == 0
                                 ? runProcess.out.substr(logs.size())
                                 : runProcess.out;
    std::string expectedOut = logs;
    int frameRateLines = 0;
    for (const std::string& line : harness::splitLines(rest)) {
        if (harness::isFrameRateLine(line)) {
            expectedOut += line + "\n";
            ++frameRateLines;
        }
    }
    EXPECT_GE(frameRateLines, 1);
    EXPECT_TRUE(harness::sameText(expectedOut, runProcess.out));

    std::vector<std::string> calls = joined(run.buildCalls, {"glUseProgram", "glGetError"});
    if (program.colorMask) {
        calls.insert(calls.end(), attachmentCount, "glColorMaski");
    }
    calls.push_back("glUseProgram");  // 0 at tear-down
    calls.push_back("glfwTerminate");
    EXPECT_TRUE(harness::sameText(harness::joinLines(calls), harness::joinLines(report.calls)));
}

INSTANTIATE_TEST_SUITE_P(Programs, CompleteRun,
                         testing::Combine(testing::ValuesIn(allPrograms),
                                          testing::ValuesIn(completeCases)),
                         [](const auto& info) {
                             return programCaseName(std::get<0>(info.param)) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace

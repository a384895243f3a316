// Runs the real programs from the tests: a private Xvfb on a display of its
// own, the program with its output captured, and input through the X server.
// Every wait is bounded, and each test ends exactly the processes it started.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace harness {

using std::chrono::milliseconds;

// Generous bounds: the colour-mask programs need about a second a report on
// an idle 8-core machine, and the tests may share a 2-core one.
constexpr milliseconds reportTimeout{180000};
constexpr milliseconds exitTimeout{60000};
constexpr milliseconds commandTimeout{30000};

// What begins a frame-rate line, and what begins apitrace's own lines on
// the standard error of a traced program.
constexpr char frameRatePrefix[] = "FPS: ";
constexpr char apitracePrefix[] = "apitrace: ";

struct XServer {
    pid_t pid = -1;
    std::string display;  // such as ":12"
};

// Starts Xvfb on a free display that it picks itself; extraArgs go on its
// command line (for instance {"-extension", "GLX"}). Returns false, with
// server.pid -1, when it does not come up.
bool startXServer(XServer& server, const std::vector<std::string>& extraArgs = {});
void stopXServer(XServer& server);

struct Process {
    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    std::string out;
    std::string err;
    bool exited = false;    // ended by itself (not by a signal)
    int status = -1;        // its exit status when exited
    bool timedOut = false;  // killed by waitForExit's bound
};

// This process's environment without DISPLAY and WAYLAND_DISPLAY, then
// DISPLAY=display unless display is empty, then the extra entries.
std::vector<std::string> environmentFor(const std::string& display,
                                        const std::vector<std::string>& extra = {});

bool startProcess(Process& process, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env);

// Reads output until standard output holds `count` complete lines that begin
// with `prefix`, the process closes its output, or the bound runs out.
bool waitForLines(Process& process, const std::string& prefix, int count,
                  milliseconds timeout = reportTimeout);

// Reads the rest of the output and reaps the process; false when it is
// still running after the bound.
bool waitForEnd(Process& process, milliseconds timeout);

// As waitForEnd, but past the bound the process is killed and timedOut is
// set.
void waitForExit(Process& process, milliseconds timeout = exitTimeout);

// Kills and reaps a process that is still running (for clean-up on a failed
// expectation).
void killProcess(Process& process);

// Runs a command to its end within the bound and returns its exit status,
// or -1 when it did not end by itself; its standard output goes to *out
// and its standard error to *err.
int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* out = nullptr, milliseconds timeout = commandTimeout,
               std::string* err = nullptr);

// The benchmark's window id on that display, waiting for it to be mapped;
// empty when it does not appear.
std::string findBenchmarkWindow(const std::string& display);

// Presses Escape through the X server as a person would: the window gets
// the focus, the key goes down, is held until the program has ended (at
// least a moment, at most a bound), and comes up again.
bool pressEscape(const std::string& display, Process& process);

// Asks the window to close as a window manager does, with a
// WM_DELETE_WINDOW client message sent by the helper program.
bool closeWindow(const std::string& display, const std::string& closeHelper);

// A test that runs one program on an X server of its own: whatever the
// test's outcome, the program is killed if still running and the server
// stopped.
template <class Param>
class ProgramTest : public testing::TestWithParam<Param> {
protected:
    void TearDown() override
    {
        killProcess(program);
        stopXServer(server);
    }

    XServer server;
    Process program;
};

std::vector<std::string> splitLines(const std::string& text);

// Each item as one line ended by a line end: what splitLines takes apart.
template <class Items>
std::string joinLines(const Items& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += item + "\n";
    }
    return text;
}

// How many complete lines (ended by a line end) begin with prefix; a last
// line still on its way does not count.
int countLinesWithPrefix(const std::string& text, const std::string& prefix);

// The text with every line that begins with prefix left out; each line
// kept ends with a line end.
std::string withoutLinesStartingWith(const std::string& text, const std::string& prefix);

// A whole file's bytes; empty when it cannot be read.
std::string readFile(const std::string& path);

// Expected and actual text, one line of each per row, for the message of a
// failed expectation; rows that differ are marked.
std::string sideBySide(const std::string& expected, const std::string& actual);

// Succeeds when the texts are equal, and otherwise shows them side by side:
// EXPECT_TRUE(harness::sameText(expected, program.err)).
testing::AssertionResult sameText(const std::string& expected, const std::string& actual);

// "FPS: " followed by a number as the standard stream prints a float.
bool isFrameRateLine(const std::string& line);

}  // namespace harness

/*
 * Launches and drives real programs for the tests: it starts a private Xvfb and reads back the
 * display number Xvfb chose, spawns a program with its standard output and error on pipes, and
 * gathers that output with poll until enough lines arrive, the pipes close or a deadline passes. A
 * process goes through startProcess, then waitForLines, waitForEnd or waitForExit, with
 * killProcess as the final step. Once a process is reaped its pid is -1, so later clean-up calls
 * do nothing. Keys and window requests reach the X server through xdotool and a helper, run by
 * runCommand with an environment that names the server's display. The text helpers split, count,
 * filter and compare output line by line for assertions.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iomanip>
#include <regex>
#include <sstream>
#include <thread>

// The process's environment, which environmentFor copies, leaving out the display variables.
extern char** environ;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// What Xvfb is told to write its display number to, in the child.
constexpr int displayFd = 3;
// The shortest time Escape is held down; escapeHoldLimit bounds the wait for the program to end
// while the key is still down.
constexpr milliseconds escapeHold{300};
constexpr milliseconds escapeHoldLimit{20000};
constexpr int escapeAttempts = 3;
// Each wait for a signalled process to be reaped gets this long.
constexpr milliseconds stopGrace{5000};

// The pointers point into the given strings, so they stay valid only while that vector lives
// unchanged. The trailing nullptr ends the array, as the exec calls require.
std::vector<char*> cStrings(const std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (const std::string& s : strings) {
        result.push_back(const_cast<char*>(s.c_str()));
    }
    result.push_back(nullptr);
    return result;
}

// Clamps a passed deadline to 0, because poll treats a negative timeout as waiting forever. For
// example, a deadline 5 ms in the past gives 0, so poll returns at once.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reaps pid within the bound; returns false when it is still running.
bool reap(pid_t pid, int& waitStatus, milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const pid_t done = waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) {
            return true;
        }
        // A waitpid error other than EINTR, such as ECHILD for a child already reaped, counts as
        // done so the caller does not spin until the deadline; waitStatus is then left as it was.
        if (done < 0 && errno != EINTR) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
}

void closeFd(int& fd)
{
    // Setting fd to -1 makes a second call do nothing. pumpOutput also reads -1 as a closed pipe.
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Reads what is ready on the process's pipes, waiting up to timeoutMs;
// returns false once both pipes are closed.
bool pumpOutput(Process& process, int timeoutMs)
{
    // poll ignores entries whose fd is negative, so a pipe that is already closed can stay in the
    // array.
    pollfd fds[2] = {{process.outFd, POLLIN, 0}, {process.errFd, POLLIN, 0}};
    if (process.outFd < 0 && process.errFd < 0) {
        return false;
    }
    const int ready = poll(fds, 2, timeoutMs);
    // A timeout or error, EINTR included, reports the pipes as still open, so the caller retries
    // until its own deadline.
    if (ready <= 0) {
        return true;
    }
    int* ends[2] = {&process.outFd, &process.errFd};
    std::string* texts[2] = {&process.out, &process.err};
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) {
            continue;
        }
        char buffer[4096];
        // Each call does at most one read of up to 4096 bytes per ready pipe. A hang-up shows in
        // revents and makes this read return 0.
        const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            texts[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            closeFd(*ends[i]);
        }
    }
    return process.outFd >= 0 || process.errFd >= 0;
}

void recordExit(Process& process, int waitStatus)
{
    process.exited = WIFEXITED(waitStatus);
    // A process ended by a signal gets status -1. Setting pid to -1 marks it reaped, so
    // killProcess then skips the kill.
    process.status = process.exited ? WEXITSTATUS(waitStatus) : -1;
    process.pid = -1;
}

}  // namespace

bool startXServer(XServer& server, const std::vector<std::string>& extraArgs)
{
    int pipeFds[2];
    // The pipe is close-on-exec, but dup2 gives the child's fd 3 copy without that flag, so only
    // that copy survives into Xvfb.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    // -displayfd makes Xvfb pick a free display and write its number to fd 3.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(displayFd),
                                     "-screen", "0", "1024x768x24", "-nolisten", "tcp"};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> args = cStrings(argv);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], displayFd);
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDIN_FILENO);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execvp(args[0], args.data());
        // _exit skips the parent's atexit handlers and stream flushing in the forked copy. 127
        // marks an exec failure.
        _exit(127);
    }
    // The parent closes its write end so that read sees end of file if Xvfb dies without writing,
    // instead of waiting out the deadline.
    close(pipeFds[1]);
    if (pid < 0) {
        close(pipeFds[0]);
        return false;
    }

    // Xvfb writes the display number once it accepts connections.
    std::string number;
    const auto deadline = Clock::now() + commandTimeout;
    // The number may arrive in pieces, so reading continues until a newline. For example, "12\n"
    // becomes display ":12".
    while (number.find('\n') == std::string::npos) {
        pollfd fd = {pipeFds[0], POLLIN, 0};
        if (poll(&fd, 1, remainingMs(deadline)) <= 0) {
            break;
        }
        char buffer[32];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) {
        // Recording the pid lets stopXServer terminate and reap the half-started server; it leaves
        // pid at -1.
        server.pid = pid;
        stopXServer(server);
        return false;
    }
    server.pid = pid;
    server.display = ":" + number.substr(0, number.find('\n'));
    return true;
}

void stopXServer(XServer& server)
{
    if (server.pid <= 0) {
        return;
    }
    // SIGTERM first; SIGKILL only if the server has not been reaped within the grace period.
    kill(server.pid, SIGTERM);
    int waitStatus = 0;
    if (!reap(server.pid, waitStatus, stopGrace)) {
        kill(server.pid, SIGKILL);
        reap(server.pid, waitStatus, stopGrace);
    }
    server.pid = -1;
}

std::vector<std::string> environmentFor(const std::string& display,
                                        const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string e = *entry;
        // rfind at position 0 is a prefix test. Both display variables are dropped so the only
        // display the child sees is the one given here.
        if (e.rfind("DISPLAY=", 0) == 0 || e.rfind("WAYLAND_DISPLAY=", 0) == 0) {
            continue;
        }
        env.push_back(e);
    }
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    // Extra entries come last. An entry whose name already appears earlier is not removed.
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

bool startProcess(Process& process, const std::vector<std::string>& argv,
                  const std::vector<std::string>& env)
{
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    std::vector<char*> args = cStrings(argv);
    std::vector<char*> envp = cStrings(env);

    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input is /dev/null, so the program reads end of file instead of blocking on a
        // terminal.
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        // execve does not search PATH, so argv[0] must be a path; runCommand adds /usr/bin/ to
        // bare names.
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    // With the write ends closed here, the pipes report end of file once the child and anything it
    // started have closed them.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    // Resetting the Process clears output and flags left from an earlier use.
    process = Process();
    process.pid = pid;
    process.outFd = outPipe[0];
    process.errFd = errPipe[0];
    return true;
}

bool waitForLines(Process& process, const std::string& prefix, int count, milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // Only lines ended by a newline count. Given "FPS: 1\nFPS: 2" and count 2, this sees 1 and
    // keeps reading.
    while (countLinesWithPrefix(process.out, prefix) < count) {
        if (Clock::now() >= deadline || !pumpOutput(process, remainingMs(deadline))) {
            // The count is checked again after the deadline or after both pipes close, because the
            // last read may have completed the lines.
            return countLinesWithPrefix(process.out, prefix) >= count;
        }
    }
    return true;
}

bool waitForEnd(Process& process, milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    // The empty loop drains output until both pipes close or the deadline passes.
    while (Clock::now() < deadline && pumpOutput(process, remainingMs(deadline))) {
    }
    if (process.pid > 0) {
        int waitStatus = 0;
        // The remaining time may be 0, which still gives one waitpid try. On failure the pipes
        // stay open for killProcess.
        if (!reap(process.pid, waitStatus, milliseconds(remainingMs(deadline)))) {
            return false;
        }
        recordExit(process, waitStatus);
    }
    closeFd(process.outFd);
    closeFd(process.errFd);
    return true;
}

void waitForExit(Process& process, milliseconds timeout)
{
    if (!waitForEnd(process, timeout)) {
        process.timedOut = true;
        killProcess(process);
    }
}

void killProcess(Process& process)
{
    if (process.pid > 0) {
        kill(process.pid, SIGKILL);
        int waitStatus = 0;
        reap(process.pid, waitStatus, stopGrace);
        // The process is recorded as killed even if it had already ended before the signal.
        process.exited = false;
        process.status = -1;
        process.pid = -1;
    }
    closeFd(process.outFd);
    closeFd(process.errFd);
}

int runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               std::string* out, milliseconds timeout, std::string* err)
{
    Process process;
    std::vector<std::string> resolved = argv;
    // argv must hold at least one entry. A bare name such as "xdotool" becomes "/usr/bin/xdotool",
    // because execve does not search PATH.
    if (resolved[0].find('/') == std::string::npos) {
        resolved[0] = "/usr/bin/" + resolved[0];
    }
    if (!startProcess(process, resolved, env)) {
        return -1;
    }
    waitForExit(process, timeout);
    if (out != nullptr) {
        *out = process.out;
    }
    if (err != nullptr) {
        *err = process.timedOut ? "timed out; " + process.err : process.err;
    }
    // -1 covers a start failure, a timeout and death by a signal.
    return process.exited ? process.status : -1;
}

std::string findBenchmarkWindow(const std::string& display)
{
    std::string ids;
    // --sync makes xdotool wait until a window title matches the anchored pattern; the wait is
    // bounded by commandTimeout.
    const int status = runCommand({"xdotool", "search", "--sync", "--name", "^Shader test$"},
                                  environmentFor(display), &ids);
    if (status != 0) {
        return std::string();
    }
    const std::vector<std::string> found = splitLines(ids);
    // Only the first of possibly several matching ids is used.
    return found.empty() ? std::string() : found.front();
}

bool pressEscape(const std::string& display, Process& process)
{
    const std::vector<std::string> env = environmentFor(display);
    // A loaded machine can make one xdotool step fail now and then; the
    // press is tried again, and what went wrong is shown in the test's log.
    for (int attempt = 1; attempt <= escapeAttempts; ++attempt) {
        const std::string window = findBenchmarkWindow(display);
        if (window.empty()) {
            std::cerr << "pressEscape: no benchmark window found (attempt " << attempt << ")\n";
            continue;
        }
        // Focus, then synthesise the key through XTEST, so that the X server
        // itself delivers the press to the focused window. xdotool has sent
        // the focus request by the time it exits, and the server handles it
        // before the key that a later connection sends.
        std::string why;
        if (runCommand({"xdotool", "windowfocus", window}, env, nullptr, commandTimeout, &why) != 0 ||
            runCommand({"xdotool", "keydown", "Escape"}, env, nullptr, commandTimeout, &why) != 0) {
            std::cerr << "pressEscape: xdotool failed (attempt " << attempt << "): " << why << "\n";
            continue;
        }
        // The program sees only the key's last state at each event poll, so
        // the key stays down for a moment, and longer while a loaded machine
        // draws slow frames: until the program ends, within a bound.
        std::this_thread::sleep_for(escapeHold);
        // The result is ignored: once the hold limit passes, the key is released anyway.
        waitForEnd(process, escapeHoldLimit);
        // The key is released even after the program has ended, so the server does not keep Escape
        // down.
        return runCommand({"xdotool", "keyup", "Escape"}, env) == 0;
    }
    return false;
}

bool closeWindow(const std::string& display, const std::string& closeHelper)
{
    const std::string window = findBenchmarkWindow(display);
    // The helper gets the window id as its only argument and runs with the test's display.
    return !window.empty() && runCommand({closeHelper, window}, environmentFor(display)) == 0;
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t begin = 0;
    // Empty text gives no lines, and a trailing newline adds no empty line. For example, "a\n\nb"
    // gives "a", "", "b", and "a\nb\n" gives "a", "b".
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) {
            end = text.size();
        }
        result.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return result;
}

int countLinesWithPrefix(const std::string& text, const std::string& prefix)
{
    int count = 0;
    std::size_t begin = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos;
         begin = end + 1, end = text.find('\n', begin)) {
        if (text.compare(begin, prefix.size(), prefix) == 0) {
            ++count;
        }
    }
    return count;
}

std::string withoutLinesStartingWith(const std::string& text, const std::string& prefix)
{
    std::string rest;
    for (const std::string& line : splitLines(text)) {
        if (line.rfind(prefix, 0) != 0) {
            // Every kept line gets a newline, so a final line that had none gains one.
            rest += line + "\n";
        }
    }
    return rest;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    // If the file cannot be opened, streaming its null buffer sets failbit on bytes, and the
    // result is empty.
    bytes << file.rdbuf();
    return bytes.str();
}

std::string sideBySide(const std::string& expected, const std::string& actual)
{
    const std::vector<std::string> left = splitLines(expected);
    const std::vector<std::string> right = splitLines(actual);
    // Only the left column is padded, to the widest expected line or to the header word, whichever
    // is longer.
    std::size_t width = std::string("expected").size();
    for (const std::string& line : left) {
        width = std::max(width, line.size());
    }
    std::ostringstream table;
    table << "\n  " << std::left << std::setw(static_cast<int>(width)) << "expected"
          << " | actual\n";
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::string l = i < left.size() ? left[i] : "";
        const std::string r = i < right.size() ? right[i] : "";
        // A row is marked when the lines differ or only one side has that row. This holds even
        // when the missing side would print as an empty string.
        table << (l == r && i < left.size() && i < right.size() ? "  " : "! ") << std::left
              << std::setw(static_cast<int>(width)) << l << " | " << r << "\n";
    }
    // A missing last line end shows only here.
    if (!expected.empty() && !actual.empty() && expected.back() != actual.back()) {
        table << "! (the texts end differently: one without a line end)\n";
    }
    return table.str();
}

testing::AssertionResult sameText(const std::string& expected, const std::string& actual)
{
    if (expected == actual) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << sideBySide(expected, actual);
}

bool isFrameRateLine(const std::string& line)
{
    // The regex is compiled once, and regex_match must cover the whole line. For example, "FPS:
    // 59.94", "FPS: inf" and "FPS: 1e+06" match; "FPS: -3" does not.
    static const std::regex pattern(R"(FPS: (inf|[0-9]+(\.[0-9]+)?(e[+-][0-9]+)?))");
    return std::regex_match(line, pattern);
}

}  // namespace harness

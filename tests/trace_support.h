// For tests that run a program under a recording tool (apitrace, heaptrack):
// the program is then the tool's child, not ours.
#pragma once

#include "harness.h"

#include <signal.h>

#include <fstream>
#include <string>

namespace harness {

// Ends the tool's own children first, by their ids, and then the tool, so
// that a failed test leaves no program running on its own.
inline void killProcessAndChildren(Process& process)
{
    if (process.pid > 0) {
        const std::string pid = std::to_string(process.pid);
        std::ifstream children("/proc/" + pid + "/task/" + pid + "/children");
        for (pid_t child = 0; children >> child;) {
            kill(child, SIGKILL);
        }
    }
    killProcess(process);
}

}  // namespace harness

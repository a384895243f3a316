#include "trace_reading.h"

#include "harness.h"

#include <cstring>
#include <regex>
#include <sstream>

namespace trace {

namespace {

constexpr char apitracePath[] = "/usr/bin/apitrace";

// apitrace writes each blob to a file of its own; a blob of whole floats is
// shown by its values, anything else by its size.
std::string blobValues(const std::string& path)
{
    const std::string bytes = harness::readFile(path);
    if (bytes.empty() || bytes.size() % sizeof(float) != 0) {
        return "blob of " + std::to_string(bytes.size()) + " bytes";
    }
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return floatList(values.data(), values.size());
}

// One call a line (strings are dumped with escaped line ends), led by its
// call number. Lines ending in "// fake" are calls that apitrace made up
// itself; comment lines and the blank lines between frames carry no call.
Calls parseDump(const std::string& dump, const std::string& blobDirectory)
{
    static const std::regex numbered(R"(^[0-9]+ (.*)$)");
    static const std::regex blob(R"blob(blob\("([^"]+)"\))blob");
    static const std::string fake = " // fake";
    Calls calls;
    for (const std::string& line : harness::splitLines(dump)) {
        std::smatch match;
        if (!std::regex_match(line, match, numbered)) {
            continue;
        }
        std::string call = match[1];
        if (call.size() >= fake.size() &&
            call.compare(call.size() - fake.size(), fake.size(), fake) == 0) {
            continue;
        }
        std::smatch file;
        if (!blobDirectory.empty() && std::regex_search(call, file, blob)) {
            call = file.prefix().str() + blobValues(blobDirectory + "/" + file[1].str()) +
                   file.suffix().str();
        }
        calls.push_back(call);
    }
    return calls;
}

}  // namespace

std::string floatList(const float* values, std::size_t count)
{
    std::ostringstream list;
    for (std::size_t i = 0; i < count; ++i) {
        list << (i == 0 ? "" : ", ") << values[i];
    }
    return "floats{" + list.str() + "}";
}

bool readTrace(const std::string& traceFile, const std::string& blobDirectory, Calls& calls,
               std::chrono::milliseconds timeout)
{
    std::string dump;
    int status = 0;
    if (blobDirectory.empty()) {
        status = harness::runCommand({apitracePath, "dump", "--color=never", "--multiline=false",
                                      traceFile},
                                     harness::environmentFor(""), &dump, timeout);
    } else {
        // Blobs land in the dump's working directory.
        status = harness::runCommand(
            {"/bin/sh", "-c",
             "cd \"$1\" && exec \"$2\" dump --color=never --multiline=false --blobs \"$3\"", "sh",
             blobDirectory, apitracePath, traceFile},
            harness::environmentFor(""), &dump, timeout);
    }
    calls = parseDump(dump, blobDirectory);
    return status == 0;
}

}  // namespace trace

// Reading back what apitrace recorded: one call a string, in call order,
// without call numbers and without the calls apitrace made up itself.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace trace {

using Calls = std::vector<std::string>;

// Floats as the dump of a blob of whole floats is shown: floats{-1, 1, ...}.
std::string floatList(const float* values, std::size_t count);

// Dumps traceFile and parses it. With a blobDirectory, blobs are written
// there and shown by their float values (or their size); without one, as
// apitrace prints them. Returns false when the dump fails.
bool readTrace(const std::string& traceFile, const std::string& blobDirectory, Calls& calls,
               std::chrono::milliseconds timeout);

}  // namespace trace

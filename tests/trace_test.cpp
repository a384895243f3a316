// The OpenGL calls of the four programs, recorded with apitrace on the real
// driver (llvmpipe) under a private Xvfb. From the first shader on, the
// trace must hold exactly the set-up that the benchmark claims, then frames
// of nothing but a clear, 100 draws and a swap, then the tear-down; and the
// four programs may differ only where their two build settings say.
//
// Object names are the driver's: they are learnt from the calls that create
// them and every later use is written in terms of the role, so a name used
// in the wrong place shows up as the wrong role (or as a bare number).
#include "harness.h"
#include "programs.h"
#include "trace_reading.h"
#include "trace_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using harness::Process;
using harness::XServer;
using trace::Calls;

// A dump of the fast program's few seconds is some ten megabytes.
constexpr std::chrono::milliseconds dumpTimeout{300000};

constexpr int reportsToRecord = 2;
constexpr int framesPerReport = 50;
constexpr int drawsPerFrame = 100;
constexpr int attachmentCount = 6;
constexpr int textureWidth = 800;
constexpr int textureHeight = 600;

// ---------------------------------------------------------------------------
// What the benchmark claims to do, as data.

struct SourceLine {
    std::string text;  // without its line end
    int length;        // with its line end, as handed to glShaderSource
};

std::vector<SourceLine> vertexText()
{
    return {{"", 1},
            {"#version 330", 13},
            {"", 1},
            {"layout(location = 0) in vec2 v;", 32},
            {"", 1},
            {"void main()", 12},
            {"{", 2},
            {"\tgl_Position = vec4(v, 0.0, 1.0);", 34},
            {"}", 2}};
}

std::vector<SourceLine> fragmentText(int outputLocation)
{
    const std::string digit = std::to_string(outputLocation);
    return {{"", 1},
            {"#version 330", 13},
            {"", 1},
            {"layout(location = " + digit + ") out vec4 outColor" + digit + ";", 41},
            {"", 1},
            {"void main()", 12},
            {"{", 2},
            {"\toutColor" + digit + " = vec4(0.5, 0.5, 0.5, 1.0);", 39},
            {"}", 2}};
}

// The full-screen quad, x then y, two counter-clockwise triangles.
const float quadVertices[][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f},
                                 {-1.0f, -1.0f}, {1.0f, 1.0f},  {-1.0f, 1.0f}};

// Roles that stand for the driver's object names in the calls below.
constexpr char vertexShader[] = "<vertex shader>";
constexpr char fragmentShader[] = "<fragment shader>";
constexpr char program[] = "<program>";
constexpr char vertexArray[] = "<vertex array>";
constexpr char vertexBuffer[] = "<vertex buffer>";
constexpr char framebuffer[] = "<framebuffer>";
constexpr char display[] = "<display>";
constexpr char window[] = "<window>";
constexpr char context[] = "<context>";
constexpr char logText[] = "<log text>";
// glXMakeCurrent or glXMakeContextCurrent with no context: which of the two
// GLFW uses is GLFW's business.
constexpr char contextReleased[] = "<no context current>";

std::string texture(int i)
{
    return "<texture " + std::to_string(i) + ">";
}

std::string allTextures()
{
    std::string list;
    for (int i = 0; i < attachmentCount; ++i) {
        list += (i == 0 ? "" : ", ") + texture(i);
    }
    return "{" + list + "}";
}

std::string colorAttachment(int i)
{
    return "GL_COLOR_ATTACHMENT" + std::to_string(i);
}

// One entry of the draw-buffer list. The dump has one name for the value 0
// in an enum list and prints GL_NONE as GL_ZERO.
std::string drawBufferEntry(const ProgramCase& which, int i)
{
    return which.colorMask || i == which.outputLocation ? colorAttachment(i) : "GL_ZERO";
}

std::string sourceArgument(const std::vector<SourceLine>& lines)
{
    std::string pieces;
    std::string lengths;
    for (const SourceLine& line : lines) {
        const bool first = pieces.empty();
        pieces += std::string(first ? "" : ", ") + "\"" + line.text + "\\n\"";
        lengths += (first ? "" : ", ") + std::to_string(line.length);
    }
    return "count = " + std::to_string(lines.size()) + ", string = {" + pieces +
           "}, length = {" + lengths + "}";
}

// The log length is the driver's own answer, taken from the trace; the log
// is read only when that answer is above 0.
std::string reportedLogLength(const Calls& actual, const std::string& query)
{
    for (const std::string& call : actual) {
        if (call.rfind(query, 0) == 0 && call.back() == ')') {
            return call.substr(query.size(), call.size() - query.size() - 1);
        }
    }
    return "0";
}

void addInfoLog(Calls& calls, const Calls& actual, const std::string& query,
                const std::string& read)
{
    const std::string prefix = query + ", pname = GL_INFO_LOG_LENGTH, params = &";
    const std::string length = reportedLogLength(actual, prefix);
    calls.push_back(prefix + length + ")");
    if (std::strtol(length.c_str(), nullptr, 10) > 0) {
        calls.push_back(read + ", bufSize = " + length + ", length = NULL, infoLog = " + logText +
                        ")");
    }
}

void addCompile(Calls& calls, const Calls& actual, const std::string& shader,
                const std::vector<SourceLine>& text)
{
    calls.push_back("glShaderSource(shader = " + shader + ", " + sourceArgument(text) + ")");
    calls.push_back("glCompileShader(shader = " + shader + ")");
    addInfoLog(calls, actual, "glGetShaderiv(shader = " + shader,
               "glGetShaderInfoLog(shader = " + shader);
    calls.push_back("glGetShaderiv(shader = " + shader +
                    ", pname = GL_COMPILE_STATUS, params = &1)");
}

// From the first glCreateShader to the last call before the render loop.
Calls expectedSetUp(const ProgramCase& which, const Calls& actual)
{
    Calls calls = {
        std::string("glCreateShader(type = GL_VERTEX_SHADER) = ") + vertexShader,
        std::string("glCreateShader(type = GL_FRAGMENT_SHADER) = ") + fragmentShader,
    };
    addCompile(calls, actual, vertexShader, vertexText());
    addCompile(calls, actual, fragmentShader, fragmentText(which.outputLocation));

    const std::string p = program;
    calls.push_back("glCreateProgram() = " + p);
    calls.push_back("glAttachShader(program = " + p + ", shader = " + vertexShader + ")");
    calls.push_back("glAttachShader(program = " + p + ", shader = " + fragmentShader + ")");
    calls.push_back("glLinkProgram(program = " + p + ")");
    addInfoLog(calls, actual, "glGetProgramiv(program = " + p,
               "glGetProgramInfoLog(program = " + p);
    calls.push_back("glGetProgramiv(program = " + p + ", pname = GL_LINK_STATUS, params = &1)");
    calls.push_back(std::string("glDeleteShader(shader = ") + vertexShader + ")");
    calls.push_back(std::string("glDeleteShader(shader = ") + fragmentShader + ")");
    calls.push_back("glUseProgram(program = " + p + ")");

    const std::string quad = trace::floatList(&quadVertices[0][0], sizeof quadVertices / sizeof(float));
    calls.push_back(std::string("glGenVertexArrays(n = 1, arrays = &") + vertexArray + ")");
    calls.push_back(std::string("glBindVertexArray(array = ") + vertexArray + ")");
    calls.push_back(std::string("glGenBuffers(n = 1, buffers = &") + vertexBuffer + ")");
    calls.push_back(std::string("glBindBuffer(target = GL_ARRAY_BUFFER, buffer = ") + vertexBuffer +
                    ")");
    calls.push_back("glBufferData(target = GL_ARRAY_BUFFER, size = 48, data = " + quad +
                    ", usage = GL_STATIC_DRAW)");
    calls.push_back("glEnableVertexAttribArray(index = 0)");
    calls.push_back("glVertexAttribPointer(index = 0, size = 2, type = GL_FLOAT, "
                    "normalized = GL_FALSE, stride = 0, pointer = NULL)");
    calls.push_back("glClearColor(red = 0, green = 0, blue = 0, alpha = 0)");

    calls.push_back("glGenTextures(n = 6, textures = " + allTextures() + ")");
    calls.push_back(std::string("glGenFramebuffers(n = 1, framebuffers = &") + framebuffer + ")");
    const std::string size =
        "width = " + std::to_string(textureWidth) + ", height = " + std::to_string(textureHeight);
    for (int i = 0; i < attachmentCount; ++i) {
        calls.push_back("glBindTexture(target = GL_TEXTURE_2D, texture = " + texture(i) + ")");
        calls.push_back("glTexImage2D(target = GL_TEXTURE_2D, level = 0, "
                        "internalformat = GL_RGBA, " + size +
                        ", border = 0, format = GL_RGBA, type = GL_UNSIGNED_BYTE, pixels = NULL)");
        calls.push_back("glTexParameteri(target = GL_TEXTURE_2D, pname = GL_TEXTURE_MAG_FILTER, "
                        "param = GL_NEAREST)");
        calls.push_back("glTexParameteri(target = GL_TEXTURE_2D, pname = GL_TEXTURE_MIN_FILTER, "
                        "param = GL_NEAREST)");
    }
    calls.push_back(std::string("glBindFramebuffer(target = GL_DRAW_FRAMEBUFFER, framebuffer = ") +
                    framebuffer + ")");
    for (int i = 0; i < attachmentCount; ++i) {
        calls.push_back("glFramebufferTexture2D(target = GL_DRAW_FRAMEBUFFER, attachment = " +
                        colorAttachment(i) + ", textarget = GL_TEXTURE_2D, texture = " +
                        texture(i) + ", level = 0)");
    }
    std::string list;
    for (int i = 0; i < attachmentCount; ++i) {
        list += (i == 0 ? "" : ", ") + drawBufferEntry(which, i);
    }
    calls.push_back("glDrawBuffers(n = 6, bufs = {" + list + "})");
    calls.push_back("glCheckFramebufferStatus(target = GL_DRAW_FRAMEBUFFER) = "
                    "GL_FRAMEBUFFER_COMPLETE");

    if (which.colorMask) {
        for (int i = 0; i < attachmentCount; ++i) {
            const std::string on = i == which.outputLocation ? "GL_TRUE" : "GL_FALSE";
            calls.push_back("glColorMaski(index = " + std::to_string(i) + ", r = " + on +
                            ", g = " + on + ", b = " + on + ", a = " + on + ")");
        }
    }
    return calls;
}

Calls expectedFrame()
{
    Calls calls = {"glClear(mask = GL_COLOR_BUFFER_BIT)"};
    calls.insert(calls.end(), drawsPerFrame,
                 "glDrawArrays(mode = GL_TRIANGLES, first = 0, count = 6)");
    calls.push_back(std::string("glXSwapBuffers(dpy = ") + display + ", drawable = " + window +
                    ")");
    return calls;
}

// Up to the release of the context; destroying the window is GLFW's.
Calls expectedTearDown()
{
    return {
        "glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)",
        "glBindVertexArray(array = 0)",
        "glUseProgram(program = 0)",
        std::string("glDeleteProgram(program = ") + program + ")",
        std::string("glDeleteBuffers(n = 1, buffers = &") + vertexBuffer + ")",
        std::string("glDeleteVertexArrays(n = 1, arrays = &") + vertexArray + ")",
        std::string("glDeleteFramebuffers(n = 1, framebuffers = &") + framebuffer + ")",
        "glDeleteTextures(n = 6, textures = " + allTextures() + ")",
        contextReleased,
    };
}

// ---------------------------------------------------------------------------
// Reading a dump.

std::size_t firstOwnCall(const Calls& calls)
{
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind("glCreateShader(", 0) == 0) {
            return i;
        }
    }
    return calls.size();
}

// ---------------------------------------------------------------------------
// From the driver's names to roles.

// GL keeps shaders and programs in one namespace, and so does this map; the
// other objects each have their own.
using Names = std::map<std::string, std::map<std::string, std::string>>;  // kind -> name -> role

const std::map<std::string, std::string> kindOfArgument = {
    {"shader", "program"},         {"program", "program"},
    {"array", "vertex array"},     {"arrays", "vertex array"},
    {"buffer", "buffer"},          {"buffers", "buffer"},
    {"texture", "texture"},        {"textures", "texture"},
    {"framebuffer", "framebuffer"}, {"framebuffers", "framebuffer"},
    {"dpy", "display"},            {"ctx", "context"},
    {"drawable", "drawable"},      {"draw", "drawable"},
    {"read", "drawable"},          {"window", "drawable"},
};

struct NameSource {
    const char* pattern;
    const char* kind;
    const char* role;
};

const NameSource nameSources[] = {
    {R"(^glCreateShader\(type = GL_VERTEX_SHADER\) = (\d+)$)", "program", vertexShader},
    {R"(^glCreateShader\(type = GL_FRAGMENT_SHADER\) = (\d+)$)", "program", fragmentShader},
    {R"(^glCreateProgram\(\) = (\d+)$)", "program", program},
    {R"(^glGenVertexArrays\(n = 1, arrays = &(\d+)\)$)", "vertex array", vertexArray},
    {R"(^glGenBuffers\(n = 1, buffers = &(\d+)\)$)", "buffer", vertexBuffer},
    {R"(^glGenFramebuffers\(n = 1, framebuffers = &(\d+)\)$)", "framebuffer", framebuffer},
};

void learn(Names& names, const std::string& kind, const std::string& name, const std::string& role)
{
    names[kind].emplace(name, role);
}

Names namesIn(const Calls& calls)
{
    Names names;
    const std::size_t own = firstOwnCall(calls);
    // The window's context is the one made current last before set-up.
    static const std::regex madeCurrent(
        R"(^glXMake(?:Context)?Current\(dpy = (0x[0-9a-f]+), (?:drawable|draw) = (\d+), )"
        R"(.*ctx = (0x[0-9a-f]+)\))");
    for (std::size_t i = own; i-- > 0;) {
        std::smatch match;
        if (std::regex_search(calls[i], match, madeCurrent)) {
            learn(names, "display", match[1], display);
            learn(names, "drawable", match[2], window);
            learn(names, "context", match[3], context);
            break;
        }
    }
    static const std::regex textures(R"(^glGenTextures\(n = 6, textures = \{([0-9, ]+)\}\)$)");
    static const std::vector<std::regex> patterns = [] {
        std::vector<std::regex> compiled;
        for (const NameSource& source : nameSources) {
            compiled.emplace_back(source.pattern);
        }
        return compiled;
    }();
    // Only the first creation of each object names it.
    std::vector<bool> known(patterns.size(), false);
    bool texturesKnown = false;
    for (std::size_t i = own; i < calls.size(); ++i) {
        std::smatch match;
        for (std::size_t s = 0; s < patterns.size(); ++s) {
            if (!known[s] && std::regex_match(calls[i], match, patterns[s])) {
                known[s] = true;
                learn(names, nameSources[s].kind, match[1], nameSources[s].role);
            }
        }
        if (!texturesKnown && std::regex_match(calls[i], match, textures)) {
            texturesKnown = true;
            std::istringstream list(match[1].str());
            std::string name;
            for (int t = 0; std::getline(list >> std::ws, name, ','); ++t) {
                learn(names, "texture", name, texture(t));
            }
        }
        if (calls[i].rfind("glClear(", 0) == 0) {
            break;  // everything is named by the time the loop starts
        }
    }
    return names;
}

std::string roleOf(const Names& names, const std::string& kind, const std::string& name)
{
    const auto ofKind = names.find(kind);
    if (ofKind == names.end()) {
        return name;
    }
    const auto role = ofKind->second.find(name);
    return role == ofKind->second.end() ? name : role->second;
}

// A value as the dump shows it: a name, a pointer, &name or {name, ...}.
std::string valueRoles(const Names& names, const std::string& kind, const std::string& value)
{
    if (value.front() == '{') {
        std::istringstream list(value.substr(1, value.size() - 2));
        std::string result;
        std::string name;
        while (std::getline(list >> std::ws, name, ',')) {
            result += (result.empty() ? "" : ", ") + roleOf(names, kind, name);
        }
        return "{" + result + "}";
    }
    return roleOf(names, kind, value);
}

std::string withRoles(const std::string& call, const Names& names)
{
    static const std::regex release(R"(^glXMake(?:Context)?Current\(.*ctx = NULL\))");
    static const std::regex created(R"(^((?:glCreateShader|glCreateProgram)\(.*\) = )(\d+)$)");
    static const std::regex log(R"(infoLog = "(?:[^"\\]|\\.)*")");
    static const std::regex argument(R"(\b(\w+) = (&?)(\{[0-9, ]*\}|0x[0-9a-f]+|\d+))");
    if (std::regex_search(call, release)) {
        return contextReleased;
    }
    std::smatch match;
    if (std::regex_match(call, match, created)) {
        return match[1].str() + roleOf(names, "program", match[2]);
    }
    const std::string text = std::regex_replace(call, log, std::string("infoLog = ") + logText);
    std::string result;
    auto rest = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), argument), end; it != end; ++it) {
        const std::smatch& m = *it;
        const auto kind = kindOfArgument.find(m[1]);
        result.append(rest, m[0].first);
        result += m[1].str() + " = " + m[2].str();
        result += kind == kindOfArgument.end() ? m[3].str() : valueRoles(names, kind->second, m[3]);
        rest = m[0].second;
    }
    result.append(rest, text.cend());
    return result;
}

// The program's own calls, from the first shader on, with roles for names.
// The loop's calls repeat by the thousand, so each distinct call is
// rewritten once.
Calls ownCallsWithRoles(const Calls& calls)
{
    const Names names = namesIn(calls);
    std::unordered_map<std::string, std::string> rewritten;
    Calls own;
    for (std::size_t i = firstOwnCall(calls); i < calls.size(); ++i) {
        auto known = rewritten.find(calls[i]);
        if (known == rewritten.end()) {
            known = rewritten.emplace(calls[i], withRoles(calls[i], names)).first;
        }
        own.push_back(known->second);
    }
    return own;
}

// ---------------------------------------------------------------------------
// Cutting the program's calls into set-up, frames and tear-down.

bool startsWith(const std::string& call, const char* prefix)
{
    return call.rfind(prefix, 0) == 0;
}

bool isFrameCall(const std::string& call)
{
    return startsWith(call, "glClear(") || startsWith(call, "glDrawArrays(") ||
           startsWith(call, "glXSwapBuffers(");
}

struct TracedRun {
    Calls setUp;                // up to the first call of the loop
    std::vector<Calls> frames;  // each up to and including its swap
    Calls tearDown;             // after the last swap, up to the context's release
    Calls afterRelease;         // what GLFW does after that
};

TracedRun cutIntoParts(const Calls& own)
{
    TracedRun run;
    std::size_t i = 0;
    for (; i < own.size() && !isFrameCall(own[i]); ++i) {
        run.setUp.push_back(own[i]);
    }
    std::size_t lastSwap = own.size();
    for (std::size_t k = i; k < own.size(); ++k) {
        if (startsWith(own[k], "glXSwapBuffers(")) {
            lastSwap = k;
        }
    }
    if (lastSwap != own.size()) {
        Calls frame;
        for (; i <= lastSwap; ++i) {
            frame.push_back(own[i]);
            if (startsWith(own[i], "glXSwapBuffers(")) {
                run.frames.push_back(frame);
                frame.clear();
            }
        }
    }
    bool released = false;
    for (; i < own.size(); ++i) {
        (released ? run.afterRelease : run.tearDown).push_back(own[i]);
        released = released || own[i] == contextReleased;
    }
    return run;
}

// ---------------------------------------------------------------------------
// Rules that hold over the whole trace, GLFW's and GLEW's calls included.

Calls callsMatching(const Calls& calls, const std::regex& pattern)
{
    Calls found;
    for (const std::string& call : calls) {
        if (std::regex_search(call, pattern)) {
            found.push_back(call);
        }
    }
    return found;
}

// Clears and draws made while the draw-framebuffer binding is the window's
// (0), counted from the first shader on: GLFW clears the new window once
// before handing it over, and that clear is GLFW's.
Calls drawsIntoWindow(const Calls& calls)
{
    static const std::regex bind(
        R"(^glBindFramebuffer\(target = GL_(?:DRAW_)?FRAMEBUFFER, framebuffer = (\d+)\))");
    static const std::regex remove(
        R"(^glDeleteFramebuffers\(n = \d+, framebuffers = [&{]([0-9, ]+))");
    static const std::regex draw(
        R"(^(glClear|glClearBuffer\w*|glDraw(?:Arrays|Elements|RangeElements)\w*)"
        R"(|glMultiDraw\w*|glBlitFramebuffer)\()");
    std::string bound = "0";
    Calls found;
    const std::size_t own = firstOwnCall(calls);
    std::unordered_map<std::string, bool> isDraw;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const std::string& call = calls[i];
        std::smatch match;
        if (std::regex_search(call, match, bind)) {
            bound = match[1];
        } else if (std::regex_search(call, match, remove)) {
            std::istringstream list(match[1].str());
            std::string name;
            while (std::getline(list >> std::ws, name, ',')) {
                bound = name == bound ? "0" : bound;
            }
        }
        auto known = isDraw.find(call);
        if (known == isDraw.end()) {
            known = isDraw.emplace(call, std::regex_search(call, draw)).first;
        }
        if (i >= own && known->second && bound == "0") {
            found.push_back(call);
        }
    }
    return found;
}

// ---------------------------------------------------------------------------
// Recording.

std::string makeTraceDirectory()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "mrtfill-trace-XXXXXX").string();
    return mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
}

struct Recording {
    Calls calls;  // the whole trace, apitrace's own injections left out
    int reports = 0;
};

// Runs the program under apitrace until it has reported twice, ends it with
// Escape as a person would, and reads the dump back.
void record(const XServer& server, const ProgramCase& which, const std::string& directory,
            Process& tracer, Recording& recording)
{
    const std::string blobDirectory = directory + "/" + which.name;
    ASSERT_TRUE(std::filesystem::create_directory(blobDirectory));
    const std::string traceFile = blobDirectory + ".trace";
    ASSERT_TRUE(harness::startProcess(tracer,
                                      {"/usr/bin/apitrace", "trace", "-o", traceFile, programPath(which)},
                                      harness::environmentFor(server.display)));
    ASSERT_TRUE(harness::waitForLines(tracer, harness::frameRatePrefix, reportsToRecord))
        << "stdout:\n" << tracer.out << "\nstderr:\n" << tracer.err;
    ASSERT_TRUE(harness::pressEscape(server.display, tracer));
    harness::waitForExit(tracer);
    ASSERT_FALSE(tracer.timedOut) << "the traced program did not end";
    EXPECT_TRUE(tracer.exited);
    EXPECT_EQ(tracer.status, 0);
    EXPECT_TRUE(harness::sameText("", harness::withoutLinesStartingWith(tracer.err, harness::apitracePrefix)));
    ASSERT_FALSE(tracer.out.empty());
    EXPECT_EQ(tracer.out.back(), '\n');
    for (const std::string& line : harness::splitLines(tracer.out)) {
        EXPECT_TRUE(harness::isFrameRateLine(line)) << "not a frame-rate line: " << line;
    }
    recording.reports = harness::countLinesWithPrefix(tracer.out, harness::frameRatePrefix);

    ASSERT_TRUE(trace::readTrace(traceFile, blobDirectory, recording.calls, dumpTimeout))
        << "apitrace dump failed";
    ASSERT_LT(firstOwnCall(recording.calls), recording.calls.size())
        << "no glCreateShader in the trace of " << recording.calls.size() << " calls";
}

class TraceTest {
protected:
    void setUpRecording()
    {
        directory = makeTraceDirectory();
        ASSERT_FALSE(directory.empty()) << "no temporary directory";
        ASSERT_TRUE(harness::startXServer(server)) << "Xvfb did not start";
    }

    void tearDownRecording()
    {
        harness::killProcessAndChildren(tracer);
        harness::stopXServer(server);
        if (!directory.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    }

    XServer server;
    Process tracer;
    std::string directory;
};

class CallTrace : public testing::TestWithParam<ProgramCase>, protected TraceTest {
protected:
    void SetUp() override { setUpRecording(); }
    void TearDown() override { tearDownRecording(); }
};

TEST_P(CallTrace, HoldsExactlyTheClaimedCalls)
{
    const ProgramCase& which = GetParam();
    Recording recording;
    ASSERT_NO_FATAL_FAILURE(record(server, which, directory, tracer, recording));
    const Calls own = ownCallsWithRoles(recording.calls);
    const TracedRun run = cutIntoParts(own);

    {
        SCOPED_TRACE("set-up");
        EXPECT_TRUE(harness::sameText(harness::joinLines(expectedSetUp(which, own)), harness::joinLines(run.setUp)));
    }
    {
        SCOPED_TRACE("frames");
        // The first frame that differs, if any, shows what is wrong with it.
        const Calls frame = expectedFrame();
        std::size_t k = 0;
        while (k < run.frames.size() && run.frames[k] == frame) {
            ++k;
        }
        if (k < run.frames.size()) {
            EXPECT_TRUE(harness::sameText(harness::joinLines(frame), harness::joinLines(run.frames[k])))
                << "frame " << k + 1 << " of " << run.frames.size();
        }
        // Every frame is traced, and a line is printed after every 50th.
        EXPECT_GE(run.frames.size(), static_cast<std::size_t>(reportsToRecord * framesPerReport));
        EXPECT_EQ(static_cast<int>(run.frames.size()) / framesPerReport, recording.reports)
            << run.frames.size() << " frames traced";
    }
    {
        SCOPED_TRACE("tear-down");
        EXPECT_TRUE(harness::sameText(harness::joinLines(expectedTearDown()), harness::joinLines(run.tearDown)));
        // After the release only GLFW's window-system calls may follow.
        const Calls notWindowSystem = callsMatching(run.afterRelease, std::regex("^(?!glX)"));
        EXPECT_TRUE(harness::sameText("", harness::joinLines(notWindowSystem)));
    }
    {
        SCOPED_TRACE("whole trace");
        static const std::regex forbidden(
            R"(^(glXSwapInterval(EXT|MESA|SGI)|glViewport)\()"
            R"(|^glBindFramebuffer\(target = GL_(READ_)?FRAMEBUFFER,)");
        EXPECT_TRUE(harness::sameText("", harness::joinLines(callsMatching(recording.calls, forbidden))));
        EXPECT_TRUE(harness::sameText("", harness::joinLines(drawsIntoWindow(recording.calls))));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, CallTrace, testing::ValuesIn(allPrograms),
                         [](const auto& info) { return programCaseName(info.param); });

// What is left of a trace once the three things the settings choose are
// blanked out: the fragment text, the draw-buffer list and the mask calls.
// Info logs are the driver's own and go too, and a run of identical frames
// counts as one frame, since the runs last for different numbers of frames.
Calls withoutSettings(const Calls& own)
{
    static const std::regex fragmentSource(R"(^glShaderSource\(shader = <fragment shader>, .*\)$)");
    static const std::regex drawBuffers(R"(^glDrawBuffers\(n = 6, bufs = \{.*\}\)$)");
    static const std::regex logLength(R"(^(.*GL_INFO_LOG_LENGTH, params = &)-?\d+\)$)");
    const TracedRun run = cutIntoParts(own);
    Calls kept;
    for (const std::string& call : run.setUp) {
        if (startsWith(call, "glColorMaski(") || startsWith(call, "glGetShaderInfoLog(") ||
            startsWith(call, "glGetProgramInfoLog(")) {
            continue;
        }
        std::string c = std::regex_replace(
            call, fragmentSource, "glShaderSource(shader = <fragment shader>, <its text>)");
        c = std::regex_replace(c, drawBuffers, "glDrawBuffers(n = 6, bufs = <the list>)");
        kept.push_back(std::regex_replace(c, logLength, "$1<length>)"));
    }
    for (std::size_t k = 0; k < run.frames.size(); ++k) {
        if (k == 0 || run.frames[k] != run.frames[k - 1]) {
            kept.insert(kept.end(), run.frames[k].begin(), run.frames[k].end());
        }
    }
    kept.insert(kept.end(), run.tearDown.begin(), run.tearDown.end());
    return kept;
}

class FourTraces : public testing::Test, protected TraceTest {
protected:
    void SetUp() override { setUpRecording(); }
    void TearDown() override { tearDownRecording(); }
};

TEST_F(FourTraces, DifferOnlyWhereTheSettingsSay)
{
    std::vector<Calls> traces;
    for (const ProgramCase& which : allPrograms) {
        SCOPED_TRACE(which.name);
        Recording recording;
        ASSERT_NO_FATAL_FAILURE(record(server, which, directory, tracer, recording));
        traces.push_back(withoutSettings(ownCallsWithRoles(recording.calls)));
    }
    for (std::size_t i = 1; i < traces.size(); ++i) {
        EXPECT_TRUE(harness::sameText(harness::joinLines(traces[0]), harness::joinLines(traces[i])))
            << allPrograms[0].name << " against " << allPrograms[i].name;
    }
}

}  // namespace

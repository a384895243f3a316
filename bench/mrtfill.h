// The pure pieces of the benchmark: its build settings, the two shader
// texts, the frame-rate arithmetic and the texts it prints. They touch no
// window and no GL state, so the tests can check them byte for byte; the
// programs themselves are built from mrtfill.cpp alone.
#pragma once

#include <GL/glew.h>

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

// The two settings that tell the four programs apart. The build gives
// MRTFILL_OUTPUT_LOCATION (0 or 1) and MRTFILL_SWITCH_METHOD (colorMask or
// drawBufferList); nothing here is chosen at run time.
#if !defined(MRTFILL_OUTPUT_LOCATION) || !defined(MRTFILL_SWITCH_METHOD)
#error "build with MRTFILL_OUTPUT_LOCATION and MRTFILL_SWITCH_METHOD defined"
#endif

enum SwitchMethod { colorMask, drawBufferList };

constexpr int outputLocation = MRTFILL_OUTPUT_LOCATION;
constexpr SwitchMethod switchMethod = MRTFILL_SWITCH_METHOD;

// The preprocessor sees the method as well, so that the code of the other
// method is not compiled into a program at all: whether a program holds the
// colour-mask calls must not depend on the optimiser dropping dead code.
#define MRTFILL_METHOD_colorMask 1
#define MRTFILL_METHOD_drawBufferList 2
#define MRTFILL_PASTE(a, b) a##b
#define MRTFILL_METHOD(method) MRTFILL_PASTE(MRTFILL_METHOD_, method)
#if MRTFILL_METHOD(MRTFILL_SWITCH_METHOD) == MRTFILL_METHOD_colorMask
#define MRTFILL_USES_COLOR_MASKS 1
#elif MRTFILL_METHOD(MRTFILL_SWITCH_METHOD) == MRTFILL_METHOD_drawBufferList
#define MRTFILL_USES_COLOR_MASKS 0
#else
#error "MRTFILL_SWITCH_METHOD is colorMask or drawBufferList"
#endif

static_assert((switchMethod == colorMask) == (MRTFILL_USES_COLOR_MASKS == 1),
              "the preprocessor and the compiler see the same method");

static_assert(outputLocation == 0 || outputLocation == 1,
              "the fragment output goes to location 0 or 1");

#define MRTFILL_TEXT(x) #x
#define MRTFILL_DIGIT(x) MRTFILL_TEXT(x)

constexpr char vertexShaderText[] =
    "\n"
    "#version 330\n"
    "\n"
    "layout(location = 0) in vec2 v;\n"
    "\n"
    "void main()\n"
    "{\n"
    "\tgl_Position = vec4(v, 0.0, 1.0);\n"
    "}\n";

// Only the text of this build's own output location goes into the program:
// the location digit is put in by the preprocessor.
constexpr char fragmentShaderText[] =
    "\n"
    "#version 330\n"
    "\n"
    "layout(location = " MRTFILL_DIGIT(MRTFILL_OUTPUT_LOCATION) ") out vec4 "
    "outColor" MRTFILL_DIGIT(MRTFILL_OUTPUT_LOCATION) ";\n"
    "\n"
    "void main()\n"
    "{\n"
    "\toutColor" MRTFILL_DIGIT(MRTFILL_OUTPUT_LOCATION) " = vec4(0.5, 0.5, 0.5, 1.0);\n"
    "}\n";

constexpr std::int32_t framesPerReport = 50;
constexpr std::int64_t nanosecondsPerMicrosecond = 1000;
constexpr float microsecondsPerSecond = 1000000.0f;

// Average frame rate of the last 50 frames from two steady-clock readings in
// nanoseconds. The steps are kept apart and in single precision on purpose:
// whole microseconds first, then seconds, then seconds per frame, then the
// reciprocal. Folding them into one division, or doing them in double
// precision, changes the printed digits.
inline float frameRate(std::int64_t intervalStartNs, std::int64_t reportNs)
{
    const std::int64_t elapsedUs = (reportNs - intervalStartNs) / nanosecondsPerMicrosecond;
    float x = static_cast<float>(elapsedUs);
    x = x / microsecondsPerSecond;
    x = x / static_cast<float>(framesPerReport);
    return 1.0f / x;
}

// One report line; the stream's default format prints at most six
// significant digits, and an interval under a microsecond prints as inf.
inline void printFrameRate(std::ostream& out, float framesPerSecond)
{
    out << "FPS: " << framesPerSecond << std::endl;
}

// GL takes a shader source as a list of pieces with explicit lengths; each
// piece is one line with its line end. A last line without a line end is a
// piece of its own, so no character of the source is dropped.
inline std::uint32_t countSourcePieces(const std::string& source)
{
    std::uint32_t pieces = 0;
    for (char c : source) {
        if (c == '\n') {
            ++pieces;
        }
    }
    if (!source.empty() && source.back() != '\n') {
        ++pieces;
    }
    return pieces;
}

// Fills starts and lengths, each countSourcePieces(source) long. The starts
// point into the source's own characters; nothing is copied.
inline void cutSourceIntoPieces(const std::string& source, const GLchar** starts,
                                GLint* lengths)
{
    std::uint32_t piece = 0;
    const GLchar* start = source.data();
    GLint length = 1;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] == '\n') {
            starts[piece] = start;
            lengths[piece] = length;
            ++piece;
            start = source.data() + i + 1;
            length = 1;
        } else if (i + 1 == source.size()) {
            starts[piece] = start;
            lengths[piece] = length;
        } else {
            ++length;
        }
    }
}

// An info log is printed after a "Log: " line, exactly as the GL wrote it.
inline void printInfoLog(std::ostream& out, const GLchar* log)
{
    out << "Log: " << std::endl;
    out << log;
}

inline const char* glErrorDescription(GLenum code)
{
    switch (code) {
    case GL_INVALID_ENUM:
        return "An unacceptable value is specified for an enumerated argument.";
    case GL_INVALID_VALUE:
        return "A numeric argument is out of range.";
    case GL_INVALID_OPERATION:
        return "The specified operation is not allowed in the current state.";
    case GL_STACK_OVERFLOW:
        return "An attempt has been made to perform an operation that would cause an "
               "internal stack to overflow.";
    case GL_STACK_UNDERFLOW:
        return "An attempt has been made to perform an operation that would cause an "
               "internal stack to underflow.";
    case GL_OUT_OF_MEMORY:
        return "There is not enough memory left to execute the command.";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "The framebuffer object is not complete.";
    default:
        return "No description available.";
    }
}

// The two-line text for an error code read from glGetError, or the empty
// text when none was recorded.
inline std::string glErrorText(GLenum code)
{
    if (code == GL_NO_ERROR) {
        return std::string();
    }
    std::ostringstream text;
    text << "OpenGL error: " << static_cast<std::int32_t>(code) << '\n';
    text << "Error string: " << glErrorDescription(code) << '\n';
    return text.str();
}

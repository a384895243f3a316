// The pure pieces of the benchmark: frame-rate arithmetic and its line,
// the OpenGL error text, the cutting of a shader source into line pieces
// and the printed form of an info log.
#include "mrtfill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Formats the rate for a frame interval the way the benchmark prints it, so each case compares the
// whole printed line, newline included, as a string.
std::string frameRateLine(std::int64_t intervalNs)
{
    // A start far from zero shows that only the difference counts.
    const std::int64_t start = 987654321012345;
    std::ostringstream out;
    printFrameRate(out, frameRate(start, start + intervalNs));
    return out.str();
}

// One interval in nanoseconds and the exact line expected for it; the expected values imply 50
// frames per interval, so 1 s gives 50 and 3 s gives 16.6667.
struct FrameRateCase {
    std::int64_t intervalNs;
    const char* line;
};

class FrameRateLine : public testing::TestWithParam<FrameRateCase> {};

TEST_P(FrameRateLine, IsPrintedWithSixSignificantDigits)
{
    EXPECT_EQ(frameRateLine(GetParam().intervalNs), GetParam().line);
}

// Worked case: 10101000 ns drops to 10101 µs, and 50 over 0.010101 s is about 4950.005, which the
// float steps carry to 4950.01. Intervals below 1000 ns fall to zero microseconds and print inf.
INSTANTIATE_TEST_SUITE_P(
    Intervals, FrameRateLine,
    testing::Values(FrameRateCase{1000000000, "FPS: 50\n"},
                    // the part below a microsecond is dropped before any float step
                    FrameRateCase{1000000999, "FPS: 50\n"},
                    FrameRateCase{3000000000, "FPS: 16.6667\n"},
                    // single precision, three separate divisions: not 4950
                    FrameRateCase{10101000, "FPS: 4950.01\n"},
                    FrameRateCase{999, "FPS: inf\n"},
                    FrameRateCase{0, "FPS: inf\n"},
                    // 50 frames in 1 µs: the stream switches to exponent form
                    FrameRateCase{1000, "FPS: 5e+07\n"}));

// A raw error code paired with the complete two-line text expected for it, or an empty string.
struct ErrorCase {
    GLenum code;
    const char* text;
};

class GlErrorText : public testing::TestWithParam<ErrorCase> {};

// Compares the whole text, so both the decimal code and the description wording must match
// exactly.
TEST_P(GlErrorText, IsTwoLinesWithCodeAndDescription)
{
    EXPECT_EQ(glErrorText(GetParam().code), GetParam().text);
}

// Codes 0x0500 to 0x0506 have their own descriptions; neighbours on both sides and unrelated
// values get the generic line, and GL_NO_ERROR gives no text at all.
INSTANTIATE_TEST_SUITE_P(
    Codes, GlErrorText,
    testing::Values(
        ErrorCase{0x0500, "OpenGL error: 1280\nError string: An unacceptable value is "
                          "specified for an enumerated argument.\n"},
        ErrorCase{0x0501, "OpenGL error: 1281\nError string: A numeric argument is out of "
                          "range.\n"},
        ErrorCase{0x0502, "OpenGL error: 1282\nError string: The specified operation is not "
                          "allowed in the current state.\n"},
        ErrorCase{0x0503, "OpenGL error: 1283\nError string: An attempt has been made to "
                          "perform an operation that would cause an internal stack to "
                          "overflow.\n"},
        ErrorCase{0x0504, "OpenGL error: 1284\nError string: An attempt has been made to "
                          "perform an operation that would cause an internal stack to "
                          "underflow.\n"},
        ErrorCase{0x0505, "OpenGL error: 1285\nError string: There is not enough memory left "
                          "to execute the command.\n"},
        ErrorCase{0x0506, "OpenGL error: 1286\nError string: The framebuffer object is not "
                          "complete.\n"},
        ErrorCase{0x0507, "OpenGL error: 1287\nError string: No description available.\n"},
        ErrorCase{0x04FF, "OpenGL error: 1279\nError string: No description available.\n"},
        ErrorCase{0x0001, "OpenGL error: 1\nError string: No description available.\n"},
        // the code is written as a signed 32-bit value
        ErrorCase{0x80000000u,
                  "OpenGL error: -2147483648\nError string: No description available.\n"},
        ErrorCase{GL_NO_ERROR, ""}));

// The fixed part is 34 characters: 19 for "OpenGL error: 128x\n", 14 for "Error string: " and 1
// for the final newline. The 60-character description brings INVALID_OPERATION to 94, and the
// 25-character generic one brings 0x0507 to 59.
TEST(GlErrorText, LengthsFollowTheDescriptions)
{
    EXPECT_EQ(glErrorText(GL_INVALID_OPERATION).size(), 94u);
    EXPECT_EQ(glErrorText(GL_STACK_OVERFLOW).size(), 34u + 96u);
    EXPECT_EQ(glErrorText(GL_STACK_UNDERFLOW).size(), 34u + 97u);
    EXPECT_EQ(glErrorText(0x0507).size(), 59u);
}

// The name labels the generated test; lengths lists each piece's size in order.
struct PiecesCase {
    const char* name;
    std::string source;
    std::vector<GLint> lengths;
};

// Returns the piece lengths and appends every piece to rejoined, so the caller can check that the
// pieces cover the source with no gap or overlap.
std::vector<GLint> pieceLengths(const std::string& source, std::string* rejoined)
{
    // The count sizes both arrays before cutting, so the two calls must agree on the number of
    // pieces.
    const std::uint32_t count = countSourcePieces(source);
    std::vector<const GLchar*> starts(count);
    std::vector<GLint> lengths(count);
    cutSourceIntoPieces(source, starts.data(), lengths.data());
    // Every piece points into the source itself, right where the last ended.
    const GLchar* expectedStart = source.data();
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(starts[i], expectedStart) << "piece " << i;
        // Lengths are GLint and are cast to size_t; a negative length would not be caught here.
        rejoined->append(starts[i], static_cast<std::size_t>(lengths[i]));
        expectedStart = starts[i] + lengths[i];
    }
    return lengths;
}

class SourcePieces : public testing::TestWithParam<PiecesCase> {};

// Checks two things: the lengths, and that joining the pieces rebuilds the source exactly.
TEST_P(SourcePieces, AreOneLineEachAndCoverTheSource)
{
    std::string rejoined;
    EXPECT_EQ(pieceLengths(GetParam().source, &rejoined), GetParam().lengths);
    EXPECT_EQ(rejoined, GetParam().source);
}

// A piece ends just after each '\n'. Only '\n' splits the text, so '\r' and an embedded NUL stay
// inside a piece. An empty source gives no pieces.
INSTANTIATE_TEST_SUITE_P(
    Sources, SourcePieces,
    testing::Values(
        PiecesCase{"VertexText", vertexShaderText, {1, 13, 1, 32, 1, 12, 2, 34, 2}},
        PiecesCase{"FragmentText", fragmentShaderText, {1, 13, 1, 41, 1, 12, 2, 39, 2}},
        PiecesCase{"Empty", "", {}},
        // a last line without a line end is passed as a piece of its own
        PiecesCase{"TrailingLine", "abc\ndef", {4, 3}},
        PiecesCase{"NoLineEnd", "abc", {3}},
        PiecesCase{"SingleCharacter", "a", {1}},
        PiecesCase{"LeadingLineEnd", "\nx\n", {1, 2}},
        PiecesCase{"EmptyLines", "\n\n\n", {1, 1, 1}},
        PiecesCase{"CarriageReturnIsOrdinary", "a\r\nb\n", {3, 2}},
        PiecesCase{"NulEndsNothing", std::string("a\0b\nc", 5), {4, 1}}),
    [](const testing::TestParamInfo<PiecesCase>& info) { return info.param.name; });

// The log follows a "Log: " line exactly as given, with no newline added at its end.
TEST(InfoLog, FollowsALogLineWithNothingAdded)
{
    std::ostringstream out;
    printInfoLog(out, "0:3(1): warning: something");
    EXPECT_EQ(out.str(), "Log: \n0:3(1): warning: something");
}

// Even an empty log prints the header line.
TEST(InfoLog, EmptyLogStillPrintsTheLogLine)
{
    std::ostringstream out;
    printInfoLog(out, "");
    EXPECT_EQ(out.str(), "Log: \n");
}

}  // namespace

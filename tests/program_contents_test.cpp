// What each built program carries: the vertex text, the fragment text of its
// own output location and no other, and a colour-mask call only where its
// method uses one.
#include "harness.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string vertexText =
    "\n#version 330\n\nlayout(location = 0) in vec2 v;\n\nvoid main()\n{\n"
    "\tgl_Position = vec4(v, 0.0, 1.0);\n}\n";

const std::string fragmentTexts[2] = {
    "\n#version 330\n\nlayout(location = 0) out vec4 outColor0;\n\nvoid main()\n{\n"
    "\toutColor0 = vec4(0.5, 0.5, 0.5, 1.0);\n}\n",
    "\n#version 330\n\nlayout(location = 1) out vec4 outColor1;\n\nvoid main()\n{\n"
    "\toutColor1 = vec4(0.5, 0.5, 0.5, 1.0);\n}\n",
};

std::string readProgram(const ProgramCase& program)
{
    return harness::readFile(programPath(program));
}

class ProgramContents : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramContents, HoldsItsOwnShaderTextsOnly)
{
    const std::string binary = readProgram(GetParam());
    ASSERT_FALSE(binary.empty()) << programPath(GetParam());
    ASSERT_EQ(vertexText.size(), 98u);
    ASSERT_EQ(fragmentTexts[0].size(), 112u);
    ASSERT_EQ(fragmentTexts[1].size(), 112u);

    const int own = GetParam().outputLocation;
    EXPECT_NE(binary.find(vertexText), std::string::npos);
    EXPECT_NE(binary.find(fragmentTexts[own]), std::string::npos);
    EXPECT_EQ(binary.find(fragmentTexts[1 - own]), std::string::npos);
}

TEST_P(ProgramContents, CallsColorMaskOnlyInColorMaskBuilds)
{
    // GLEW reaches glColorMaski through this pointer; a program that never
    // calls it does not refer to it.
    const bool refersToColorMask = readProgram(GetParam()).find("__glewColorMaski") != std::string::npos;
    EXPECT_EQ(refersToColorMask, GetParam().colorMask);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramContents, testing::ValuesIn(allPrograms),
                         [](const auto& info) { return programCaseName(info.param); });

}  // namespace

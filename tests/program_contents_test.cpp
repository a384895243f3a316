// What each built program carries: the vertex text, the fragment text of its
// own output location and no other, and exactly the GLFW, GLEW and GL calls
// of its method.
#include "harness.h"
#include "programs.h"

#include <gtest/gtest.h>

#include <set>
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

// Every GLFW, GLEW and GL function the benchmark may call, and no other:
// the GL 1.1 ones are imported by name, the later ones reached through
// GLEW's __glew pointers. Anything more (a swap interval, a viewport, a
// finish, an error callback, waiting for events) would be work the
// benchmark does not claim.
const std::set<std::string> glfwAndGlewCalls = {
    "glfwInit", "glfwWindowHint", "glfwCreateWindow", "glfwMakeContextCurrent",
    "glfwDestroyWindow", "glfwTerminate", "glfwWindowShouldClose", "glfwGetKey",
    "glfwSetWindowShouldClose", "glfwSwapBuffers", "glfwPollEvents", "glewInit",
};

const std::set<std::string> gl11Calls = {
    "glBindTexture", "glClear",        "glClearColor",   "glDeleteTextures", "glDrawArrays",
    "glGenTextures", "glGetError",     "glTexImage2D",   "glTexParameteri",
};

const std::set<std::string> laterGlCalls = {
    "AttachShader",        "BindBuffer",         "BindFramebuffer",
    "BindVertexArray",     "BufferData",         "CheckFramebufferStatus",
    "CompileShader",       "CreateProgram",      "CreateShader",
    "DeleteBuffers",       "DeleteFramebuffers", "DeleteProgram",
    "DeleteShader",        "DeleteVertexArrays", "DrawBuffers",
    "EnableVertexAttribArray", "FramebufferTexture2D", "GenBuffers",
    "GenFramebuffers",     "GenVertexArrays",    "GetProgramInfoLog",
    "GetProgramiv",        "GetShaderInfoLog",   "GetShaderiv",
    "LinkProgram",         "ShaderSource",       "UseProgram",
    "VertexAttribPointer",
};

std::string expectedGraphicsSymbols(const ProgramCase& program)
{
    std::set<std::string> names = glfwAndGlewCalls;
    names.insert(gl11Calls.begin(), gl11Calls.end());
    for (const std::string& name : laterGlCalls) {
        names.insert("__glew" + name);
    }
    if (program.colorMask) {
        names.insert("__glewColorMaski");
    }
    return harness::joinLines(names);
}

// The program's dynamic symbols that belong to GLFW, GLEW or GL, sorted.
std::string graphicsSymbols(const ProgramCase& program)
{
    std::string listing;
    if (harness::runCommand({"nm", "-D", programPath(program)}, harness::environmentFor(""),
                            &listing) != 0) {
        return "nm failed\n";
    }
    std::set<std::string> names;
    for (const std::string& line : harness::splitLines(listing)) {
        std::string name = line.substr(line.find_last_of(' ') + 1);
        name = name.substr(0, name.find('@'));
        if (name.rfind("gl", 0) == 0 || name.rfind("__glew", 0) == 0) {
            names.insert(name);
        }
    }
    return harness::joinLines(names);
}

TEST_P(ProgramContents, CallsExactlyTheGraphicsFunctionsOfItsMethod)
{
    EXPECT_TRUE(harness::sameText(expectedGraphicsSymbols(GetParam()), graphicsSymbols(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramContents, testing::ValuesIn(allPrograms),
                         [](const auto& info) { return programCaseName(info.param); });

}  // namespace

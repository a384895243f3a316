// Render-target fill benchmark: draws a full-screen quad 100 times a frame
// into an off-screen framebuffer with six colour attachments of which one
// receives output, and prints the frame rate every 50 frames. The build
// fixes the output location and how the five idle attachments are switched
// off (see mrtfill.h); everything else is the same in all four programs.
#include "mrtfill.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int windowWidth = 800;
constexpr int windowHeight = 600;
constexpr char windowTitle[] = "Shader test";

constexpr int attachmentCount = 6;
constexpr int drawsPerFrame = 100;
constexpr GLsizei quadVertexCount = 6;

// Exit statuses; 1 and 2 each stand for two failures, told apart only by
// the message.
constexpr int exitNormal = 0;
constexpr int exitNoWindow = 1;
constexpr int exitFramebufferIncomplete = 1;
constexpr int exitGlewFailed = 2;
constexpr int exitGlErrorPending = 2;
constexpr int exitGlfwInitFailed = 3;

// What buildProgram returns in place of a program name after a failure.
constexpr GLuint programCreationFailed = 2;
constexpr GLuint programCompileFailed = 5;

} // namespace

const std::string vertexShaderSource = vertexShaderText;
const std::string fragmentShaderSource = fragmentShaderText;

namespace {

void reportError(const char* message)
{
    std::cerr << message << std::endl;
}

std::int64_t readClockNs()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
}

using GetObjectParameter = void(GLAPIENTRY*)(GLuint, GLenum, GLint*);
using GetObjectInfoLog = void(GLAPIENTRY*)(GLuint, GLsizei, GLsizei*, GLchar*);

// Shaders and programs print their info logs alike: only when the driver
// reports a length above 0, and then even when the log is empty.
void printInfoLogOf(GLuint object, GetObjectParameter getParameter, GetObjectInfoLog getInfoLog)
{
    GLint logLength = 0;
    getParameter(object, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0) {
        std::vector<GLchar> log(static_cast<std::size_t>(logLength) + 1);
        getInfoLog(object, logLength, nullptr, log.data());
        printInfoLog(std::cout, log.data());
    }
}

} // namespace

bool compileShader(GLuint shader, const std::string& source)
{
    const std::uint32_t pieceCount = countSourcePieces(source);
    std::vector<const GLchar*> pieceStarts(pieceCount);
    std::vector<GLint> pieceLengths(pieceCount);
    cutSourceIntoPieces(source, pieceStarts.data(), pieceLengths.data());

    glShaderSource(shader, static_cast<GLsizei>(pieceCount), pieceStarts.data(),
                   pieceLengths.data());
    glCompileShader(shader);

    // The log comes first, whatever the outcome, so that a failure message
    // from the caller follows the log that explains it.
    printInfoLogOf(shader, glGetShaderiv, glGetShaderInfoLog);

    GLint compileStatus = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compileStatus);
    return compileStatus != 0;
}

GLuint buildProgram(const std::string& vertexSource, const std::string& fragmentSource)
{
    const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
    if (vertexShader == 0) {
        reportError("Error: vertex shader is 0.");
        return programCreationFailed;
    }
    const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);
    if (fragmentShader == 0) {
        reportError("Error: fragment shader is 0.");
        return programCreationFailed;
    }
    if (!compileShader(vertexShader, vertexSource)) {
        reportError("Error: could not compile vertex shader.");
        return programCompileFailed;
    }
    if (!compileShader(fragmentShader, fragmentSource)) {
        reportError("Error: could not compile fragment shader.");
        return programCompileFailed;
    }

    const GLuint program = glCreateProgram();
    if (program == 0) {
        reportError("Error: program is 0.");
        return programCreationFailed;
    }
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);

    printInfoLogOf(program, glGetProgramiv, glGetProgramInfoLog);

    GLint linkStatus = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linkStatus);
    if (linkStatus == 0) {
        reportError("Error: could not link.");
        return programCreationFailed;
    }
    // Still attached, so the GL only marks them; they go with the program.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return program;
}

std::string getGlErrorText()
{
    return glErrorText(glGetError());
}

namespace {

void setUpQuad(GLuint& vertexArray, GLuint& vertexBuffer)
{
    // Two counter-clockwise triangles sharing the diagonal: together they
    // cover clip space, and so every texel of the target, exactly once.
    const GLfloat quadVertices[] = {
        -1.0f, -1.0f, 1.0f, -1.0f, 1.0f, 1.0f,
        -1.0f, -1.0f, 1.0f, 1.0f,  -1.0f, 1.0f,
    };
    glGenVertexArrays(1, &vertexArray);
    glBindVertexArray(vertexArray);
    glGenBuffers(1, &vertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quadVertices), quadVertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
}

// Only the attachment at outputLocation receives output. With colour masks
// all six stay in the list and the masks switch five off later; otherwise
// the five are GL_NONE in the list.
GLenum drawBufferEntry(int i)
{
#if MRTFILL_USES_COLOR_MASKS
    return static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i);
#else
    return i == outputLocation ? static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i) : GL_NONE;
#endif
}

void setUpRenderTarget(GLuint (&textures)[attachmentCount], GLuint& framebuffer)
{
    glGenTextures(attachmentCount, textures);
    glGenFramebuffers(1, &framebuffer);
    for (int i = 0; i < attachmentCount; ++i) {
        // Unsized GL_RGBA lets the driver choose the channel size; no texel
        // data is uploaded.
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, windowWidth, windowHeight, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    }

    // Only the draw binding changes: reads stay on the window's framebuffer.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    for (int i = 0; i < attachmentCount; ++i) {
        glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, static_cast<GLenum>(GL_COLOR_ATTACHMENT0 + i),
                               GL_TEXTURE_2D, textures[i], 0);
    }
    GLenum drawBuffers[attachmentCount];
    for (int i = 0; i < attachmentCount; ++i) {
        drawBuffers[i] = drawBufferEntry(i);
    }
    glDrawBuffers(attachmentCount, drawBuffers);
}

#if MRTFILL_USES_COLOR_MASKS
// Set after both set-up checks, so an error raised here is never reported.
void setColorMasks()
{
    for (int i = 0; i < attachmentCount; ++i) {
        const GLboolean on = i == outputLocation ? GL_TRUE : GL_FALSE;
        glColorMaski(static_cast<GLuint>(i), on, on, on, on);
    }
}
#endif

void runRenderLoop(GLFWwindow* window)
{
    std::int32_t frameCount = 0;
    std::int64_t intervalStart = readClockNs();
    while (!glfwWindowShouldClose(window)) {
        // The frame is completed even when Escape ends the run.
        if (glfwGetKey(window, GLFW_KEY_ESCAPE) == GLFW_PRESS) {
            glfwSetWindowShouldClose(window, GLFW_TRUE);
        }
        glClear(GL_COLOR_BUFFER_BIT);
        for (int draw = 0; draw < drawsPerFrame; ++draw) {
            glDrawArrays(GL_TRIANGLES, 0, quadVertexCount);
        }
        glfwSwapBuffers(window);
        glfwPollEvents();

        ++frameCount;
        if (frameCount == framesPerReport) {
            // Each interval starts with the reading that ended the last, so
            // writing the line is timed in the next one.
            frameCount = 0;
            const std::int64_t reportReading = readClockNs();
            printFrameRate(std::cout, frameRate(intervalStart, reportReading));
            intervalStart = reportReading;
        }
    }
}

void tearDown(GLFWwindow* window, GLuint program, GLuint vertexBuffer, GLuint vertexArray,
              GLuint framebuffer, const GLuint (&textures)[attachmentCount])
{
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
    glUseProgram(0);
    glDeleteProgram(program);
    glDeleteBuffers(1, &vertexBuffer);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(attachmentCount, textures);
    glfwMakeContextCurrent(nullptr);
    glfwDestroyWindow(window);
    glfwTerminate();
}

} // namespace

int main()
{
    if (!glfwInit()) {
        reportError("Error: glfw init failed.");
        return exitGlfwInitFailed;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);

    GLFWwindow* window = glfwCreateWindow(windowWidth, windowHeight, windowTitle, nullptr, nullptr);
    if (window == nullptr) {
        reportError("Error: window is null.");
        glfwTerminate();
        return exitNoWindow;
    }
    glfwMakeContextCurrent(window);

    if (glewInit() != GLEW_OK) {
        reportError("Error: glew not OK.");
        glfwTerminate();
        return exitGlewFailed;
    }

    // A failed build hands back a value that names no linked program; making
    // it current raises the error that the pending-error check reports.
    const GLuint program = buildProgram(vertexShaderSource, fragmentShaderSource);
    glUseProgram(program);

    GLuint vertexArray = 0;
    GLuint vertexBuffer = 0;
    setUpQuad(vertexArray, vertexBuffer);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

    GLuint textures[attachmentCount] = {};
    GLuint framebuffer = 0;
    setUpRenderTarget(textures, framebuffer);

    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        reportError("Error: framebuffer is incomplete.");
        return exitFramebufferIncomplete;
    }
    // One read of the GL's error state covers every call of set-up so far.
    if (const std::string errorText = getGlErrorText(); !errorText.empty()) {
        std::cerr << errorText << "OpenGL error occured." << std::endl;
        return exitGlErrorPending;
    }

#if MRTFILL_USES_COLOR_MASKS
    setColorMasks();
#endif

    runRenderLoop(window);

    tearDown(window, program, vertexBuffer, vertexArray, framebuffer, textures);
    return exitNormal;
}

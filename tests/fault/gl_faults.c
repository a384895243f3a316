/* GL faults for the tests, loaded into a benchmark program with LD_PRELOAD.
 * It stands between the program and the real libGL: each wrapped call goes
 * on to the real one unless the test asked, through one of the settings in
 * gl_faults.h, for that one call to fail; and it writes what it saw to a
 * report file so that a test can compare exact output.
 *
 * Two ways in. The OpenGL 1.1 calls (glGetError, glTexImage2D,
 * glTexParameteri) are symbols that the program imports from libGL, so
 * defining them here is enough and dlsym(RTLD_NEXT) finds the real ones.
 * Every later call reaches the program through GLEW, which fetches all its
 * entry points, glGetString included, with glXGetProcAddressARB (it imports
 * no other lookup): wrapping that lookup hands GLEW our wrapper for the few
 * names below and the real pointer for every other. GLFW looks its own GL
 * calls up through a libGL handle of its own, so it never sees these. */
#define _GNU_SOURCE
#include "gl_faults.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef void (*GlFunction)(void);
typedef GLenum (*GetErrorFunction)(void);
typedef void (*TexImage2DFunction)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum,
                                   GLenum, const void*);
typedef void (*TexParameteriFunction)(GLenum, GLenum, GLint);
typedef const GLubyte* (*GetStringFunction)(GLenum);
typedef GlFunction (*GetProcAddressFunction)(const GLubyte*);

/* A parameter name that no texture has: the driver answers it with
 * GL_INVALID_ENUM and changes nothing. */
static const GLenum noSuchTextureParameter = 0;
/* glDrawBuffers takes at most this many entries on any driver we meet. */
enum { drawBufferLimit = 32 };
enum { reportLineLimit = 256 };

/* ---- settings and the report ---- */

static const char* setting(const char* name)
{
    const char* value = getenv(name);
    return value != NULL && value[0] != '\0' ? value : NULL;
}

static int settingIs(const char* name, const char* expected)
{
    const char* value = setting(name);
    return value != NULL && strcmp(value, expected) == 0;
}

/* The setting as a number, or -1 when it is not set. */
static long numberSetting(const char* name)
{
    const char* value = setting(name);
    return value != NULL ? strtol(value, NULL, 0) : -1;
}

/* Each record goes out with one write on a file opened for appending, so
 * the report is whole up to the last call even if the program dies. */
static void report(const char* text, size_t length)
{
    const char* path = setting(MRTFILL_FAULT_GL_REPORT);
    if (path == NULL) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    while (length > 0) {
        const ssize_t written = write(fd, text, length);
        if (written <= 0) {
            break;
        }
        text += written;
        length -= (size_t)written;
    }
    close(fd);
}

static void reportLine(const char* format, ...)
{
    char line[reportLineLimit];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length > 0) {
        report(line, (size_t)length < sizeof line ? (size_t)length : sizeof line - 1);
    }
}

/* The log text as the driver wrote it, up to its NUL, after a header that
 * gives its length: a log may hold any line ends. */
static void reportLog(const char* kind, const GLchar* log, GLsizei bufferSize)
{
    const size_t length = log != NULL && bufferSize > 0 ? strnlen(log, (size_t)bufferSize) : 0;
    char header[reportLineLimit];
    const int headerLength = snprintf(header, sizeof header, "log %s %zu\n", kind, length);
    if (headerLength <= 0 || (size_t)headerLength >= sizeof header) {
        return;
    }
    const size_t total = (size_t)headerLength + length + 1;
    char* record = malloc(total);
    if (record == NULL) {
        return;
    }
    memcpy(record, header, (size_t)headerLength);
    if (length > 0) {
        memcpy(record + headerLength, log, length);
    }
    record[total - 1] = '\n';
    report(record, total);
    free(record);
}

/* ---- which shader is which ---- */

static GLuint vertexShaderName;
static GLuint fragmentShaderName;

static const char* shaderKind(GLuint shader)
{
    if (shader != 0 && shader == vertexShaderName) {
        return "vertex";
    }
    if (shader != 0 && shader == fragmentShaderName) {
        return "fragment";
    }
    return "unknown";
}

/* ---- OpenGL 1.1 calls, imported by the program from libGL ---- */

static GlFunction nextSymbol(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    GlFunction function = NULL;
    memcpy(&function, &symbol, sizeof function);
    return function;
}

/* The program's only read of the error state; counted here because a call
 * trace cannot show it (apitrace keeps glGetError out of its traces). */
GLenum glGetError(void)
{
    static GetErrorFunction real;
    GLenum code;
    const long faked = numberSetting(MRTFILL_FAULT_GL_ERROR_CODE);
    if (faked >= 0) {
        code = (GLenum)faked;
    } else {
        if (real == NULL) {
            real = (GetErrorFunction)nextSymbol("glGetError");
        }
        code = real != NULL ? real() : GL_NO_ERROR;
    }
    reportLine("glGetError %u\n", (unsigned)code);
    return code;
}

void glTexImage2D(GLenum target, GLint level, GLint internalFormat, GLsizei width,
                  GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels)
{
    static TexImage2DFunction real;
    static long calls;
    if (real == NULL) {
        real = (TexImage2DFunction)nextSymbol("glTexImage2D");
    }
    if (calls++ == numberSetting(MRTFILL_FAULT_GL_EMPTY_TEXTURE)) {
        width = 0;
        height = 0;
    }
    if (real != NULL) {
        real(target, level, internalFormat, width, height, border, format, type, pixels);
    }
}

void glTexParameteri(GLenum target, GLenum name, GLint value)
{
    static TexParameteriFunction real;
    static long calls;
    if (real == NULL) {
        real = (TexParameteriFunction)nextSymbol("glTexParameteri");
    }
    if (calls++ == 0 && settingIs(MRTFILL_FAULT_GL_BAD_TEX_PARAMETER, "1")) {
        name = noSuchTextureParameter;
    }
    if (real != NULL) {
        real(target, name, value);
    }
}

/* ---- GLFW's end ---- */

/* Recorded among the GL calls so that a test sees which exits end GLFW and
 * which leave it to the end of the process. */
void glfwTerminate(void)
{
    static GlFunction real;
    if (real == NULL) {
        real = nextSymbol("glfwTerminate");
    }
    reportLine("glfwTerminate\n");
    if (real != NULL) {
        real();
    }
}

/* ---- later calls, fetched by GLEW ---- */

static GlFunction realGetString;
static GlFunction realCreateShader;
static GlFunction realShaderSource;
static GlFunction realGetShaderiv;
static GlFunction realGetShaderInfoLog;
static GlFunction realCreateProgram;
static GlFunction realGetProgramInfoLog;
static GlFunction realUseProgram;
static GlFunction realDrawBuffers;
static GlFunction realColorMaski;

static const GLubyte* wrapGetString(GLenum name)
{
    if (name == GL_VERSION && settingIs(MRTFILL_FAULT_GL_NO_VERSION, "1")) {
        return NULL;
    }
    return ((GetStringFunction)realGetString)(name);
}

static GLuint wrapCreateShader(GLenum type)
{
    const char* kind = type == GL_VERTEX_SHADER     ? "vertex"
                       : type == GL_FRAGMENT_SHADER ? "fragment"
                                                    : "unknown";
    GLuint name = 0;
    if (!settingIs(MRTFILL_FAULT_GL_NO_SHADER, kind)) {
        name = ((PFNGLCREATESHADERPROC)realCreateShader)(type);
    }
    if (type == GL_VERTEX_SHADER) {
        vertexShaderName = name;
    } else if (type == GL_FRAGMENT_SHADER) {
        fragmentShaderName = name;
    }
    reportLine("shader %s %u\n", kind, (unsigned)name);
    return name;
}

static void wrapShaderSource(GLuint shader, GLsizei count, const GLchar* const* pieces,
                             const GLint* lengths)
{
    PFNGLSHADERSOURCEPROC real = (PFNGLSHADERSOURCEPROC)realShaderSource;
    const char* kind = shaderKind(shader);
    reportLine("source %s\n", kind);

    const char* tail = NULL;
    if (strcmp(kind, "vertex") == 0) {
        tail = setting(MRTFILL_FAULT_GL_VERTEX_TAIL);
    } else if (strcmp(kind, "fragment") == 0) {
        tail = setting(MRTFILL_FAULT_GL_FRAGMENT_TAIL);
    }
    if (tail == NULL || count < 0) {
        real(shader, count, pieces, lengths);
        return;
    }
    /* The program's own pieces unchanged, then the tail; the driver copies
     * the text during the call, so the lists can go right after it. */
    const size_t total = (size_t)count + 1;
    const GLchar** allPieces = malloc(total * sizeof *allPieces);
    GLint* allLengths = malloc(total * sizeof *allLengths);
    if (allPieces == NULL || allLengths == NULL) {
        free(allPieces);
        free(allLengths);
        real(shader, count, pieces, lengths);
        return;
    }
    for (GLsizei i = 0; i < count; ++i) {
        allPieces[i] = pieces[i];
        /* without a length list each piece ends at its NUL */
        allLengths[i] = lengths != NULL ? lengths[i] : -1;
    }
    allPieces[count] = tail;
    allLengths[count] = (GLint)strlen(tail);
    real(shader, (GLsizei)total, allPieces, allLengths);
    free(allPieces);
    free(allLengths);
}

static void wrapGetShaderiv(GLuint shader, GLenum name, GLint* value)
{
    if ((name == GL_INFO_LOG_LENGTH || name == GL_COMPILE_STATUS) &&
        settingIs(MRTFILL_FAULT_GL_SHADER_QUERIES_UNANSWERED, "1")) {
        return;
    }
    ((PFNGLGETSHADERIVPROC)realGetShaderiv)(shader, name, value);
    const long length = numberSetting(MRTFILL_FAULT_GL_SHADER_LOG_LENGTH);
    if (name == GL_INFO_LOG_LENGTH && length >= 0 && value != NULL) {
        *value = (GLint)length;
    }
}

static void wrapGetShaderInfoLog(GLuint shader, GLsizei bufferSize, GLsizei* length, GLchar* log)
{
    ((PFNGLGETSHADERINFOLOGPROC)realGetShaderInfoLog)(shader, bufferSize, length, log);
    reportLog(shaderKind(shader), log, bufferSize);
}

static GLuint wrapCreateProgram(void)
{
    GLuint name = 0;
    if (!settingIs(MRTFILL_FAULT_GL_NO_PROGRAM, "1")) {
        name = ((PFNGLCREATEPROGRAMPROC)realCreateProgram)();
    }
    reportLine("program %u\n", (unsigned)name);
    return name;
}

static void wrapGetProgramInfoLog(GLuint program, GLsizei bufferSize, GLsizei* length,
                                  GLchar* log)
{
    ((PFNGLGETPROGRAMINFOLOGPROC)realGetProgramInfoLog)(program, bufferSize, length, log);
    reportLog("program", log, bufferSize);
}

static void wrapUseProgram(GLuint program)
{
    reportLine("glUseProgram %u\n", (unsigned)program);
    ((PFNGLUSEPROGRAMPROC)realUseProgram)(program);
}

static void wrapDrawBuffers(GLsizei count, const GLenum* buffers)
{
    PFNGLDRAWBUFFERSPROC real = (PFNGLDRAWBUFFERSPROC)realDrawBuffers;
    if (!settingIs(MRTFILL_FAULT_GL_REPEATED_DRAW_BUFFER, "1") || count < 2 ||
        count > drawBufferLimit || buffers == NULL) {
        real(count, buffers);
        return;
    }
    GLenum repeated[drawBufferLimit];
    memcpy(repeated, buffers, (size_t)count * sizeof *buffers);
    for (GLsizei i = 0; i < count - 1; ++i) {
        if (repeated[i] != GL_NONE) {
            repeated[count - 1] = repeated[i];
            break;
        }
    }
    real(count, repeated);
}

static void wrapColorMaski(GLuint index, GLboolean red, GLboolean green, GLboolean blue,
                           GLboolean alpha)
{
    reportLine("glColorMaski %u\n", (unsigned)index);
    ((PFNGLCOLORMASKIPROC)realColorMaski)(index, red, green, blue, alpha);
}

struct Wrapped {
    const char* name;
    GlFunction wrapper;
    GlFunction* real;
};

static const struct Wrapped wrapped[] = {
    {"glGetString", (GlFunction)wrapGetString, &realGetString},
    {"glCreateShader", (GlFunction)wrapCreateShader, &realCreateShader},
    {"glShaderSource", (GlFunction)wrapShaderSource, &realShaderSource},
    {"glGetShaderiv", (GlFunction)wrapGetShaderiv, &realGetShaderiv},
    {"glGetShaderInfoLog", (GlFunction)wrapGetShaderInfoLog, &realGetShaderInfoLog},
    {"glCreateProgram", (GlFunction)wrapCreateProgram, &realCreateProgram},
    {"glGetProgramInfoLog", (GlFunction)wrapGetProgramInfoLog, &realGetProgramInfoLog},
    {"glUseProgram", (GlFunction)wrapUseProgram, &realUseProgram},
    {"glDrawBuffers", (GlFunction)wrapDrawBuffers, &realDrawBuffers},
    {"glColorMaski", (GlFunction)wrapColorMaski, &realColorMaski},
};

__GLXextFuncPtr glXGetProcAddressARB(const GLubyte* procName)
{
    static GetProcAddressFunction realLookup;
    if (realLookup == NULL) {
        realLookup = (GetProcAddressFunction)nextSymbol("glXGetProcAddressARB");
    }
    const GlFunction real = realLookup != NULL ? realLookup(procName) : NULL;
    if (real == NULL || procName == NULL) {
        return real;
    }
    for (size_t i = 0; i < sizeof wrapped / sizeof wrapped[0]; ++i) {
        if (strcmp((const char*)procName, wrapped[i].name) == 0) {
            *wrapped[i].real = real;
            return wrapped[i].wrapper;
        }
    }
    return real;
}

/*
 * Render-loop hooks for the tests, loaded with LD_PRELOAD (never linked into
 * the programs). Two GLFW calls are wrapped, glfwWindowShouldClose and
 * glfwGetKey, and the standard library's steady clock; all pass through to
 * the real ones unless a variable below says otherwise:
 *
 *   MRTFILL_FAULT_LOOP_CLOSE_FROM=N  the loop condition reports the close
 *                                    flag as set from its Nth test on
 *   MRTFILL_FAULT_LOOP_ESCAPE_AT=N   the Nth key test reports Escape as
 *                                    pressed (the program itself then sets
 *                                    the close flag through the real GLFW)
 *   MRTFILL_FAULT_LOOP_READBACK=N    at the first loop-condition test the six
 *                                    attachments and the window's back buffer
 *                                    are filled with a sentinel colour; after
 *                                    frame 1 the attachments and what the
 *                                    window shows are read back and counted,
 *                                    after frame N (N > 1) the attachments
 *                                    again
 *   MRTFILL_FAULT_LOOP_CLOCK=T0,T1,..  the program's own steady-clock reads
 *                                    answer these nanosecond readings in turn,
 *                                    the last one again once they run out
 *   MRTFILL_FAULT_LOOP_REPORT=PATH   "key=value" lines are appended to PATH:
 *                                    read-back results as they are taken, the
 *                                    call counts at process exit, among them
 *                                    the program's clock reads and how many of
 *                                    them found output not yet flushed
 *
 * The read-back runs inside the program's own context between two frames
 * and puts back every piece of GL state it changes, so the program's run
 * goes on as if nothing had happened. GL entry points are fetched from the
 * real glXGetProcAddressARB: the GL wrappers that share this library must
 * not see these calls, and no GL or GLX symbol is defined here.
 */
#define _GNU_SOURCE
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

#define ATTACHMENT_COUNT 6
#define TARGET_WIDTH 800
#define TARGET_HEIGHT 600
#define TEXEL_COUNT (TARGET_WIDTH * TARGET_HEIGHT)
#define BYTES_PER_TEXEL 4

/* A colour that neither the program's clear (0, 0, 0, 0), nor its grey, nor
   freshly zeroed memory can produce, so a texel that still holds it was not
   written. Each channel is an exact 8-bit value. */
static const unsigned char sentinelColor[BYTES_PER_TEXEL] = {0x21, 0xc3, 0x65, 0x9a};

/* The fragment shader's 0.5 stored in 8 bits may round either way. */
#define CHANNEL_MAX 255
#define GREY_LOW 127
#define GREY_HIGH 128
#define OPAQUE CHANNEL_MAX

typedef int (*WindowShouldCloseFn)(GLFWwindow*);
typedef int (*GetKeyFn)(GLFWwindow*, int);
typedef void (*AnyFn)(void);
typedef AnyFn (*GetProcAddressFn)(const GLubyte*);

/* More readings than any test's run takes. */
#define CLOCK_READING_LIMIT 64

static long closeFrom;
static long escapeAt;
static long readBackLate;
static const char* reportPath;
static int64_t clockReadings[CLOCK_READING_LIMIT];
static long clockReadingCount;
static int configured;

static long shouldCloseCalls;
static long getKeyCalls;
static long clockReads;
static long clockReadsWithOutputPending;

static void configure(void)
{
    if (configured) {
        return;
    }
    configured = 1;
    const char* value = getenv("MRTFILL_FAULT_LOOP_CLOSE_FROM");
    closeFrom = value != NULL ? strtol(value, NULL, 10) : 0;
    value = getenv("MRTFILL_FAULT_LOOP_ESCAPE_AT");
    escapeAt = value != NULL ? strtol(value, NULL, 10) : 0;
    value = getenv("MRTFILL_FAULT_LOOP_READBACK");
    readBackLate = value != NULL ? strtol(value, NULL, 10) : 0;
    reportPath = getenv("MRTFILL_FAULT_LOOP_REPORT");
    value = getenv("MRTFILL_FAULT_LOOP_CLOCK");
    while (value != NULL && *value != '\0' && clockReadingCount < CLOCK_READING_LIMIT) {
        char* end = NULL;
        clockReadings[clockReadingCount++] = strtoll(value, &end, 10);
        value = *end == ',' ? end + 1 : NULL;
    }
}

/* ISO C has no conversion from an object pointer to a function pointer, so
   dlsym's result is copied bytewise. */
static AnyFn nextSymbol(const char* name)
{
    void* address = dlsym(RTLD_NEXT, name);
    AnyFn function = NULL;
    memcpy(&function, &address, sizeof function);
    if (function == NULL) {
        fprintf(stderr, "loop faults: %s not found\n", name);
        abort();
    }
    return function;
}

static void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

static void report(const char* format, ...)
{
    if (reportPath == NULL) {
        return;
    }
    FILE* file = fopen(reportPath, "a");
    if (file == NULL) {
        return;
    }
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
    fputc('\n', file);
    fclose(file);
}

/* ---- the GL calls of the read-back, fetched once ---- */

/* glext.h types only the entry points after OpenGL 1.1. */
typedef GLenum(APIENTRYP GetErrorFn)(void);
typedef void(APIENTRYP GetIntegervFn)(GLenum, GLint*);
typedef void(APIENTRYP GetFloatvFn)(GLenum, GLfloat*);
typedef void(APIENTRYP GetTexLevelParameterivFn)(GLenum, GLint, GLenum, GLint*);
typedef void(APIENTRYP BindTextureFn)(GLenum, GLuint);
typedef void(APIENTRYP PixelStoreiFn)(GLenum, GLint);
typedef void(APIENTRYP TexSubImage2DFn)(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum,
                                        GLenum, const void*);
typedef void(APIENTRYP GetTexImageFn)(GLenum, GLint, GLenum, GLenum, void*);
typedef void(APIENTRYP ClearColorFn)(GLfloat, GLfloat, GLfloat, GLfloat);
typedef void(APIENTRYP ClearFn)(GLbitfield);
typedef void(APIENTRYP ReadBufferFn)(GLenum);
typedef void(APIENTRYP ReadPixelsFn)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);

static struct {
    GetErrorFn getError;
    GetIntegervFn getIntegerv;
    GetFloatvFn getFloatv;
    PFNGLGETBOOLEANI_VPROC getBooleani_v;
    PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC getFramebufferAttachmentParameteriv;
    GetTexLevelParameterivFn getTexLevelParameteriv;
    BindTextureFn bindTexture;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
    PFNGLBINDBUFFERPROC bindBuffer;
    PixelStoreiFn pixelStorei;
    TexSubImage2DFn texSubImage2D;
    GetTexImageFn getTexImage;
    ClearColorFn clearColor;
    PFNGLCOLORMASKIPROC colorMaski;
    ClearFn clear;
    ReadBufferFn readBuffer;
    ReadPixelsFn readPixels;
} gl;

static AnyFn glEntry(GetProcAddressFn getProcAddress, const char* name)
{
    AnyFn function = getProcAddress((const GLubyte*)name);
    if (function == NULL) {
        fprintf(stderr, "loop faults: no GL entry point %s\n", name);
        abort();
    }
    return function;
}

#define LOAD(field, name) \
    do { \
        AnyFn entry = glEntry(getProcAddress, name); \
        memcpy(&gl.field, &entry, sizeof gl.field); \
    } while (0)

static void loadGl(void)
{
    static int loaded;
    if (loaded) {
        return;
    }
    loaded = 1;
    const GetProcAddressFn getProcAddress =
        (GetProcAddressFn)nextSymbol("glXGetProcAddressARB");
    LOAD(getError, "glGetError");
    LOAD(getIntegerv, "glGetIntegerv");
    LOAD(getFloatv, "glGetFloatv");
    LOAD(getBooleani_v, "glGetBooleani_v");
    LOAD(getFramebufferAttachmentParameteriv, "glGetFramebufferAttachmentParameteriv");
    LOAD(getTexLevelParameteriv, "glGetTexLevelParameteriv");
    LOAD(bindTexture, "glBindTexture");
    LOAD(bindFramebuffer, "glBindFramebuffer");
    LOAD(bindBuffer, "glBindBuffer");
    LOAD(pixelStorei, "glPixelStorei");
    LOAD(texSubImage2D, "glTexSubImage2D");
    LOAD(getTexImage, "glGetTexImage");
    LOAD(clearColor, "glClearColor");
    LOAD(colorMaski, "glColorMaski");
    LOAD(clear, "glClear");
    LOAD(readBuffer, "glReadBuffer");
    LOAD(readPixels, "glReadPixels");
}

static GLint integerState(GLenum name)
{
    GLint value = 0;
    gl.getIntegerv(name, &value);
    return value;
}

/* ---- saving and restoring what the read-back touches ---- */

/* Pixel store parameters of one direction, and the buffer that would
   redirect the transfer; all are set to their initial values for the
   read-back and put back afterwards. */
#define PIXEL_STORE_COUNT 8

struct PixelTransfer {
    GLenum bufferTarget;
    GLenum bufferBinding;
    GLenum parameters[PIXEL_STORE_COUNT];
    GLint initial[PIXEL_STORE_COUNT];
};

static const struct PixelTransfer unpackTransfer = {
    GL_PIXEL_UNPACK_BUFFER,
    GL_PIXEL_UNPACK_BUFFER_BINDING,
    {GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH, GL_UNPACK_IMAGE_HEIGHT,
     GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_ALIGNMENT},
    {0, 0, 0, 0, 0, 0, 0, 4},
};

static const struct PixelTransfer packTransfer = {
    GL_PIXEL_PACK_BUFFER,
    GL_PIXEL_PACK_BUFFER_BINDING,
    {GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST, GL_PACK_ROW_LENGTH, GL_PACK_IMAGE_HEIGHT,
     GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_IMAGES, GL_PACK_ALIGNMENT},
    {0, 0, 0, 0, 0, 0, 0, 4},
};

struct SavedTransfer {
    GLint buffer;
    GLint values[PIXEL_STORE_COUNT];
};

static struct SavedTransfer beginTransfer(const struct PixelTransfer* transfer)
{
    struct SavedTransfer saved;
    saved.buffer = integerState(transfer->bufferBinding);
    gl.bindBuffer(transfer->bufferTarget, 0);
    for (int i = 0; i < PIXEL_STORE_COUNT; ++i) {
        saved.values[i] = integerState(transfer->parameters[i]);
        gl.pixelStorei(transfer->parameters[i], transfer->initial[i]);
    }
    return saved;
}

static void endTransfer(const struct PixelTransfer* transfer, const struct SavedTransfer* saved)
{
    for (int i = 0; i < PIXEL_STORE_COUNT; ++i) {
        gl.pixelStorei(transfer->parameters[i], saved->values[i]);
    }
    gl.bindBuffer(transfer->bufferTarget, (GLuint)saved->buffer);
}

/* ---- the read-back itself ---- */

static void attachmentNames(GLuint names[ATTACHMENT_COUNT])
{
    for (int i = 0; i < ATTACHMENT_COUNT; ++i) {
        GLint name = 0;
        gl.getFramebufferAttachmentParameteriv(GL_DRAW_FRAMEBUFFER,
                                               (GLenum)(GL_COLOR_ATTACHMENT0 + i),
                                               GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        names[i] = (GLuint)name;
    }
}

static void reportGlError(const char* stage)
{
    report("%s.gl_error=0x%x", stage, (unsigned)gl.getError());
}

/* The state the program leaves for its loop, as the tests check it; taken
   before the first frame and again after the late read-back, when the
   program has run its frames and the read-backs have put things back. */
static void reportState(const char* stage)
{
    GLuint names[ATTACHMENT_COUNT];
    attachmentNames(names);
    for (int i = 0; i < ATTACHMENT_COUNT; ++i) {
        report("%s.attachment%d=%u", stage, i, names[i]);
    }
    report("%s.active_texture=0x%x", stage, (unsigned)integerState(GL_ACTIVE_TEXTURE));
    report("%s.texture_binding_2d=%d", stage, integerState(GL_TEXTURE_BINDING_2D));
    report("%s.draw_framebuffer=%d", stage, integerState(GL_DRAW_FRAMEBUFFER_BINDING));
    report("%s.read_framebuffer=%d", stage, integerState(GL_READ_FRAMEBUFFER_BINDING));
    GLfloat clearValue[4] = {0};
    gl.getFloatv(GL_COLOR_CLEAR_VALUE, clearValue);
    report("%s.clear_color=%g %g %g %g", stage, clearValue[0], clearValue[1], clearValue[2],
           clearValue[3]);
    for (int i = 0; i < ATTACHMENT_COUNT; ++i) {
        GLboolean mask[4] = {0};
        gl.getBooleani_v(GL_COLOR_WRITEMASK, (GLuint)i, mask);
        report("%s.color_writemask%d=%d%d%d%d", stage, i, mask[0], mask[1], mask[2], mask[3]);
    }
    for (int i = 0; i < ATTACHMENT_COUNT; ++i) {
        report("%s.draw_buffer%d=0x%x", stage, i,
               (unsigned)integerState((GLenum)(GL_DRAW_BUFFER0 + i)));
    }
    GLint viewport[4] = {0};
    gl.getIntegerv(GL_VIEWPORT, viewport);
    report("%s.viewport=%d %d %d %d", stage, viewport[0], viewport[1], viewport[2], viewport[3]);
    report("%s.pack_alignment=%d", stage, integerState(GL_PACK_ALIGNMENT));
    report("%s.unpack_alignment=%d", stage, integerState(GL_UNPACK_ALIGNMENT));
    report("%s.pixel_pack_buffer=%d", stage, integerState(GL_PIXEL_PACK_BUFFER_BINDING));
    report("%s.pixel_unpack_buffer=%d", stage, integerState(GL_PIXEL_UNPACK_BUFFER_BINDING));
}

static int isGrey(const unsigned char* texel)
{
    for (int c = 0; c < 3; ++c) {
        if (texel[c] < GREY_LOW || texel[c] > GREY_HIGH) {
            return 0;
        }
    }
    return texel[3] == OPAQUE;
}

/* Counts grey texels, sentinel texels and the rest; the window's alpha is
   left out (its visual need not have any) by comparing channels below
   `channels`. */
static void reportCounts(const char* stage, const char* what, const unsigned char* pixels,
                         int channels)
{
    long grey = 0;
    long sentinel = 0;
    long other = 0;
    long firstOther = -1;
    for (long t = 0; t < TEXEL_COUNT; ++t) {
        const unsigned char* texel = pixels + t * BYTES_PER_TEXEL;
        unsigned char opaque[BYTES_PER_TEXEL] = {texel[0], texel[1], texel[2], OPAQUE};
        if (isGrey(channels == BYTES_PER_TEXEL ? texel : opaque)) {
            ++grey;
        } else if (memcmp(texel, sentinelColor, (size_t)channels) == 0) {
            ++sentinel;
        } else {
            if (firstOther < 0) {
                firstOther = t;
            }
            ++other;
        }
    }
    report("%s.%s.grey=%ld", stage, what, grey);
    report("%s.%s.sentinel=%ld", stage, what, sentinel);
    report("%s.%s.other=%ld", stage, what, other);
    if (firstOther >= 0) {
        const unsigned char* texel = pixels + firstOther * BYTES_PER_TEXEL;
        report("%s.%s.first_other=%ld: %u %u %u %u", stage, what, firstOther, texel[0], texel[1],
               texel[2], texel[3]);
    }
}

static unsigned char* texelBuffer(void)
{
    unsigned char* pixels = malloc((size_t)TEXEL_COUNT * BYTES_PER_TEXEL);
    if (pixels == NULL) {
        fprintf(stderr, "loop faults: out of memory\n");
        abort();
    }
    return pixels;
}

/* Before frame 1: every attachment and the window's back buffer get the
   sentinel, so that after the frame a texel can be told written or not. */
static void fillWithSentinel(void)
{
    reportGlError("loop_start");
    reportState("before");

    GLuint names[ATTACHMENT_COUNT];
    attachmentNames(names);
    unsigned char* pixels = texelBuffer();
    for (long t = 0; t < TEXEL_COUNT; ++t) {
        memcpy(pixels + t * BYTES_PER_TEXEL, sentinelColor, BYTES_PER_TEXEL);
    }

    const GLint boundTexture = integerState(GL_TEXTURE_BINDING_2D);
    const struct SavedTransfer savedUnpack = beginTransfer(&unpackTransfer);
    for (int i = 0; i < ATTACHMENT_COUNT; ++i) {
        gl.bindTexture(GL_TEXTURE_2D, names[i]);
        GLint bits[4] = {0};
        const GLenum sizes[4] = {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE,
                                 GL_TEXTURE_ALPHA_SIZE};
        for (int c = 0; c < 4; ++c) {
            gl.getTexLevelParameteriv(GL_TEXTURE_2D, 0, sizes[c], &bits[c]);
        }
        report("attachment%d.bits=%d %d %d %d", i, bits[0], bits[1], bits[2], bits[3]);
        gl.texSubImage2D(GL_TEXTURE_2D, 0, 0, 0, TARGET_WIDTH, TARGET_HEIGHT, GL_RGBA,
                         GL_UNSIGNED_BYTE, pixels);
    }
    endTransfer(&unpackTransfer, &savedUnpack);
    gl.bindTexture(GL_TEXTURE_2D, (GLuint)boundTexture);
    free(pixels);

    /* The window: a clear of its back buffer, which the swap after frame 1
       brings to the front. Colour masks are per draw buffer, not per
       framebuffer, so the mask of draw buffer 0 may be off here and is
       switched on for this clear alone. */
    const GLint drawFramebuffer = integerState(GL_DRAW_FRAMEBUFFER_BINDING);
    GLfloat clearValue[4] = {0};
    gl.getFloatv(GL_COLOR_CLEAR_VALUE, clearValue);
    GLboolean mask[4] = {0};
    gl.getBooleani_v(GL_COLOR_WRITEMASK, 0, mask);
    gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl.colorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.clearColor((GLfloat)sentinelColor[0] / CHANNEL_MAX, (GLfloat)sentinelColor[1] / CHANNEL_MAX,
                  (GLfloat)sentinelColor[2] / CHANNEL_MAX, (GLfloat)sentinelColor[3] / CHANNEL_MAX);
    gl.clear(GL_COLOR_BUFFER_BIT);
    gl.clearColor(clearValue[0], clearValue[1], clearValue[2], clearValue[3]);
    gl.colorMaski(0, mask[0], mask[1], mask[2], mask[3]);
    gl.bindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)drawFramebuffer);

    reportGlError("fill");
}

/* What the window shows, as the X server holds it: this is what the swaps
   presented. The window's GL front buffer would be the obvious place to
   look, but llvmpipe keeps a separate front buffer there that a swap does
   not fill, so it reads back as zeros whatever was presented. The X calls
   come from the libX11 that GLFW and GLX already use, on GLFW's own
   connection, so the image is taken after the swap's requests. Rows and
   channels are laid out as a GL read-back of RGBA bytes would be, alpha
   opaque. Returns 0 when the image cannot be had. */
static int readWindowImage(GLFWwindow* window, unsigned char* pixels)
{
    typedef Display* (*GetX11DisplayFn)(void);
    typedef Window (*GetX11WindowFn)(GLFWwindow*);
    typedef XImage* (*XGetImageFn)(Display*, Drawable, int, int, unsigned int, unsigned int,
                                   unsigned long, int);
    typedef int (*XSyncFn)(Display*, Bool);

    const GetX11DisplayFn getX11Display = (GetX11DisplayFn)nextSymbol("glfwGetX11Display");
    const GetX11WindowFn getX11Window = (GetX11WindowFn)nextSymbol("glfwGetX11Window");
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == NULL) {
        return 0;
    }
    XGetImageFn getImage = NULL;
    XSyncFn sync = NULL;
    void* address = dlsym(x11, "XGetImage");
    memcpy(&getImage, &address, sizeof getImage);
    address = dlsym(x11, "XSync");
    memcpy(&sync, &address, sizeof sync);
    Display* display = getX11Display();
    if (getImage == NULL || sync == NULL || display == NULL) {
        dlclose(x11);
        return 0;
    }
    sync(display, False);
    XImage* image = getImage(display, getX11Window(window), 0, 0, TARGET_WIDTH, TARGET_HEIGHT,
                             AllPlanes, ZPixmap);
    if (image == NULL) {
        dlclose(x11);
        return 0;
    }
    const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
    for (int y = 0; y < TARGET_HEIGHT; ++y) {
        for (int x = 0; x < TARGET_WIDTH; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            unsigned char* texel =
                pixels + ((long)(TARGET_HEIGHT - 1 - y) * TARGET_WIDTH + x) * BYTES_PER_TEXEL;
            for (int c = 0; c < 3; ++c) {
                unsigned long mask = masks[c];
                unsigned long value = pixel & mask;
                while (mask != 0 && (mask & 1) == 0) {
                    mask >>= 1;
                    value >>= 1;
                }
                texel[c] = (unsigned char)(mask == 0 ? 0 : value * CHANNEL_MAX / mask);
            }
            texel[3] = OPAQUE;
        }
    }
    XDestroyImage(image);
    dlclose(x11);
    return 1;
}

/* After a frame: the six attachments and, after frame 1 only, the window,
   which then shows what frame 1 presented. */
static void readBack(GLFWwindow* window, const char* stage, int withWindow)
{
    GLuint names[ATTACHMENT_COUNT];
    attachmentNames(names);
    unsigned char* pixels = texelBuffer();

    const GLint boundTexture = integerState(GL_TEXTURE_BINDING_2D);
    const struct SavedTransfer savedPack = beginTransfer(&packTransfer);
    for (int i = 0; i < ATTACHMENT_COUNT; ++i) {
        char what[32];
        snprintf(what, sizeof what, "attachment%d", i);
        gl.bindTexture(GL_TEXTURE_2D, names[i]);
        gl.getTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        reportCounts(stage, what, pixels, BYTES_PER_TEXEL);
    }
    gl.bindTexture(GL_TEXTURE_2D, (GLuint)boundTexture);
    endTransfer(&packTransfer, &savedPack);
    reportGlError(stage);

    if (withWindow) {
        if (readWindowImage(window, pixels)) {
            reportCounts(stage, "window", pixels, 3);
        } else {
            report("%s.window=unavailable", stage);
        }
    }
    free(pixels);
}

static void readBackHook(GLFWwindow* window, long conditionTest)
{
    if (readBackLate <= 1) {
        return;
    }
    loadGl();
    if (conditionTest == 1) {
        fillWithSentinel();
    } else if (conditionTest == 2) {
        readBack(window, "after1", 1);
    } else if (conditionTest == readBackLate + 1) {
        readBack(window, "late", 0);
        reportState("late");
    }
}

/* ---- the wrapped GLFW calls ---- */

int glfwWindowShouldClose(GLFWwindow* window)
{
    static WindowShouldCloseFn real;
    if (real == NULL) {
        configure();
        real = (WindowShouldCloseFn)nextSymbol("glfwWindowShouldClose");
    }
    ++shouldCloseCalls;
    readBackHook(window, shouldCloseCalls);
    const int flag = real(window);
    if (closeFrom > 0 && shouldCloseCalls >= closeFrom) {
        return GLFW_TRUE;
    }
    return flag;
}

int glfwGetKey(GLFWwindow* window, int key)
{
    static GetKeyFn real;
    if (real == NULL) {
        configure();
        real = (GetKeyFn)nextSymbol("glfwGetKey");
    }
    ++getKeyCalls;
    const int state = real(window, key);
    if (key == GLFW_KEY_ESCAPE && getKeyCalls == escapeAt) {
        return GLFW_PRESS;
    }
    return state;
}

/* ---- the steady clock ---- */

/* std::chrono::steady_clock::time_point: one signed 64-bit count of
   nanoseconds, returned in a register as a plain integer would be. */
struct SteadyTimePoint {
    int64_t sinceEpochNs;
};

typedef struct SteadyTimePoint (*SteadyNowFn)(void);

/* Only the benchmark's own reads count: the driver and the libraries in the
   same process may read the clock too. */
static int calledFromProgram(const void* caller)
{
    Dl_info callerInfo;
    Dl_info programInfo;
    const void* entry = (const void*)getauxval(AT_ENTRY);
    return dladdr(caller, &callerInfo) != 0 && dladdr(entry, &programInfo) != 0 &&
           callerInfo.dli_fbase == programInfo.dli_fbase;
}

#define STEADY_NOW "_ZNSt6chrono3_V212steady_clock3nowEv"

/* Looked up before main, since the driver's threads may read the clock at
   any time; a process without the C++ library simply has none. */
static SteadyNowFn realSteadyNow;

__attribute__((constructor)) static void findSteadyClock(void)
{
    void* address = dlsym(RTLD_NEXT, STEADY_NOW);
    memcpy(&realSteadyNow, &address, sizeof realSteadyNow);
}

/* std::chrono::steady_clock::now(), by its mangled name. The program reads
   the clock on its main thread only, so its reads need no lock. */
struct SteadyTimePoint _ZNSt6chrono3_V212steady_clock3nowEv(void)
{
    SteadyNowFn real = realSteadyNow;
    if (!calledFromProgram(__builtin_return_address(0))) {
        return real();
    }
    configure();
    /* The program writes through the C stream beneath std::cout, so bytes
       still in its buffer are a line begun and not yet ended. */
    if (__fpending(stdout) > 0) {
        ++clockReadsWithOutputPending;
    }
    const long index = clockReads++;
    if (clockReadingCount == 0) {
        return real();
    }
    const struct SteadyTimePoint scripted = {
        clockReadings[index < clockReadingCount ? index : clockReadingCount - 1]};
    return scripted;
}

/* Written at process exit, after main has returned, so the counts cover the
   whole run. A process that never reached the loop writes nothing: the
   library is preloaded into helper processes too (a tracer, for one). */
__attribute__((destructor)) static void reportCalls(void)
{
    if (shouldCloseCalls == 0 && getKeyCalls == 0) {
        return;
    }
    report("window_should_close_calls=%ld", shouldCloseCalls);
    report("get_key_calls=%ld", getKeyCalls);
    report("steady_clock_reads=%ld", clockReads);
    report("steady_clock_reads_with_output_pending=%ld", clockReadsWithOutputPending);
}

/* The settings of the GL part of the fault library, and the words of the
 * report it writes, named once for the library and the tests that preload
 * it. Every setting is an environment variable that only a test sets; with
 * none of them set, every wrapped call passes straight to the real one.
 *
 * The report is a text file that grows as the program runs, one record for
 * each call it saw, in call order:
 *   shader vertex|fragment NAME   glCreateShader and the name it gave (0 too)
 *   program NAME                  glCreateProgram and its name
 *   source vertex|fragment        glShaderSource handed that shader a source
 *   log vertex|fragment|program N an info log read; the N bytes of text that
 *                                 the driver wrote follow on the next line,
 *                                 then one line end
 *   glUseProgram VALUE            the value made current
 *   glGetError CODE               a read of the error state and its result
 *   glColorMaski INDEX            one colour mask set
 *   glfwTerminate                 the program ended GLFW
 * Shaders that the program did not create show as "unknown". */
#ifndef MRTFILL_GL_FAULTS_H
#define MRTFILL_GL_FAULTS_H

/* Path of the report; no report is written without it. */
#define MRTFILL_FAULT_GL_REPORT "MRTFILL_FAULT_GL_REPORT"

/* "1": the glGetString that GLEW fetches answers GL_VERSION with null, the
 * one answer that makes glewInit give up. */
#define MRTFILL_FAULT_GL_NO_VERSION "MRTFILL_FAULT_GL_NO_VERSION"

/* "vertex" or "fragment": glCreateShader of that type returns 0 without
 * creating anything. */
#define MRTFILL_FAULT_GL_NO_SHADER "MRTFILL_FAULT_GL_NO_SHADER"

/* "1": glCreateProgram returns 0 without creating anything. */
#define MRTFILL_FAULT_GL_NO_PROGRAM "MRTFILL_FAULT_GL_NO_PROGRAM"

/* GLSL text handed to the real compiler as one more piece after the pieces
 * that the program gives for its vertex or fragment shader. */
#define MRTFILL_FAULT_GL_VERTEX_TAIL "MRTFILL_FAULT_GL_VERTEX_TAIL"
#define MRTFILL_FAULT_GL_FRAGMENT_TAIL "MRTFILL_FAULT_GL_FRAGMENT_TAIL"

/* A number: every shader GL_INFO_LOG_LENGTH query reports it in place of
 * the driver's answer (the query itself still runs). */
#define MRTFILL_FAULT_GL_SHADER_LOG_LENGTH "MRTFILL_FAULT_GL_SHADER_LOG_LENGTH"

/* "1": shader GL_INFO_LOG_LENGTH and GL_COMPILE_STATUS queries never reach
 * the driver and write nothing, as from a driver that answers neither. */
#define MRTFILL_FAULT_GL_SHADER_QUERIES_UNANSWERED "MRTFILL_FAULT_GL_SHADER_QUERIES_UNANSWERED"

/* A number i: the i-th glTexImage2D call of the run (from 0) gets a width
 * and height of 0, so the driver itself finds that attachment incomplete. */
#define MRTFILL_FAULT_GL_EMPTY_TEXTURE "MRTFILL_FAULT_GL_EMPTY_TEXTURE"

/* "1": the first glTexParameteri call goes to the driver with a parameter
 * name that does not exist, so the driver records GL_INVALID_ENUM. */
#define MRTFILL_FAULT_GL_BAD_TEX_PARAMETER "MRTFILL_FAULT_GL_BAD_TEX_PARAMETER"

/* "1": glDrawBuffers gets the program's list with its first entry that is
 * not GL_NONE repeated in the last place, so the driver records
 * GL_INVALID_OPERATION and keeps its default list. */
#define MRTFILL_FAULT_GL_REPEATED_DRAW_BUFFER "MRTFILL_FAULT_GL_REPEATED_DRAW_BUFFER"

/* A number: glGetError returns it without reading the real error state,
 * for codes that no real call can raise. */
#define MRTFILL_FAULT_GL_ERROR_CODE "MRTFILL_FAULT_GL_ERROR_CODE"

#endif

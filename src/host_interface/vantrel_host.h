// The host interface: every operation of the numerical environment that the
// vantrel module calls, and the one entry that the module exports to it.
//
// The module is built against these declarations only. The real host provides
// them from its own libraries (listed in host_interface/*.def, one file per
// library); this project's stand-in host (standin/) provides them for tests and
// for the vantrel-host program. The contract that both keep:
//
//  - zubErrMsgIdAndTxt never returns. It ends the invocation back at the
//    host's call of zubFunction, in the host's own way: a C++ exception that
//    unwinds the caller's stack, a structured exception that the system
//    unwinds (Windows), or a longjmp of the C runtime (which on Windows
//    unwinds the handlers registered in between, and on POSIX runs nothing of
//    the frames it leaves). A module frame that holds something across such a
//    call releases it on every way out that offers a hook (platform.h,
//    osRunGuarded) and never swallows the error. tlk_process_events may end
//    the same way when the host raises an error from inside its loop (an
//    interrupt, for instance).
//  - Every operation but tlk_break_event_loop is called on the host's thread
//    only: the module makes every other call there, so an allocator that files
//    its blocks under the call current on that thread serves it as well as one
//    that any thread may call.
//  - tlk_break_event_loop may be called from any thread; a break made while no
//    loop runs is remembered, and the next loop run returns at once. A host
//    keeps one pending break, and loops may nest (a host event runs another
//    call of the command while one waits): the innermost running loop takes
//    the break.
#ifndef VANTREL_HOST_INTERFACE_VANTREL_HOST_H
#define VANTREL_HOST_INTERFACE_VANTREL_HOST_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define ZUB_MODULE_EXPORT __declspec(dllexport)
#if defined(VANTREL_BUILDING_HOST)
#define QY_HOST_API __declspec(dllexport)
#else
#define QY_HOST_API __declspec(dllimport)
#endif
#else
#define ZUB_MODULE_EXPORT __attribute__((visibility("default")))
#define QY_HOST_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A host value. Its layout is the host's; the module only passes handles.
typedef struct qyArray qyArray;

// Class codes, as stored in a value's header.
enum { qyCharClass = 4, qyDoubleClass = 6 };
// Complexity of a numeric array.
enum { qyReal = 0 };

// The entry: called once per invocation of the command, on the host's thread.
// outputs has room for at least one value; on a normal return outputs[0]
// holds the result.
ZUB_MODULE_EXPORT void zubFunction(int outputCount, qyArray *outputs[], int inputCount,
                                   const qyArray *inputs[]);

// Errors and warnings. Identifiers and texts are fixed strings, never formats.
// clang-format off
#if defined(__cplusplus)
[[noreturn]]
#endif
QY_HOST_API void zubErrMsgIdAndTxt(const char *identifier, const char *text);
// clang-format on
QY_HOST_API void zubWarnMsgIdAndTxt(const char *identifier, const char *text);

// The host allocator. Null on failure; qyFree accepts null.
QY_HOST_API void *qyCalloc(size_t count, size_t size);
QY_HOST_API void *qyRealloc(void *block, size_t size);
QY_HOST_API void qyFree(void *block);

// Values. qyGetClassCode reads the class code from the value's header.
QY_HOST_API int32_t qyGetClassCode(const qyArray *value);
QY_HOST_API char *qyArrayToString(const qyArray *value);
QY_HOST_API qyArray *qyCreateString(const char *text);
QY_HOST_API qyArray *qyCreateNumericArray_730(int32_t dimensionCount, const int32_t *dimensions,
                                              int32_t classCode, int32_t complexity);

// The event loop of the host's runtime.
QY_HOST_API void tlk_process_events(void);
QY_HOST_API void tlk_break_event_loop(void);

// Services.
QY_HOST_API void voDiaryPrintf(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
QY_HOST_API char *keMultiByteStrChr(const char *text, int character);

#ifdef __cplusplus
}
#endif

#endif

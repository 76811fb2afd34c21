// The host interface: every operation of the numerical environment that the
// vantrel module calls, and the one entry that the module exports to it.
//
// The module is built against these declarations only. The real host provides
// them from its own libraries; this project's stand-in host (standin/) provides
// them for tests and for the vantrel-host program. The contract that both keep:
//
//  - zubErrMsgIdAndTxt never returns. It ends the invocation by unwinding the
//    caller's stack back to the host's call of zubFunction, the way a C++
//    exception does, so a module frame may release what it holds on the way
//    out (catch everything, release, rethrow) and must not swallow it.
//    tlk_process_events may end the same way when the host raises an error
//    from inside its loop (an interrupt, for instance).
//  - Errors and warnings are raised on the host's thread only.
//  - The allocator is safe to call from any thread.
//  - tlk_break_event_loop may be called from any thread; a break made while no
//    loop runs is remembered, and the next loop run returns at once.
#ifndef VANTREL_HOST_VANTREL_HOST_H
#define VANTREL_HOST_VANTREL_HOST_H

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
ZUB_MODULE_EXPORT void zubFunction(int outputCount, qyArray *outputs[],
                                   int inputCount, const qyArray *inputs[]);

// Errors and warnings. Identifiers and texts are fixed strings, never formats.
#if defined(__cplusplus)
[[noreturn]]
#endif
QY_HOST_API void zubErrMsgIdAndTxt(const char *identifier, const char *text);
QY_HOST_API void zubWarnMsgIdAndTxt(const char *identifier, const char *text);

// The host allocator. Null on failure; qyFree accepts null.
QY_HOST_API void *qyCalloc(size_t count, size_t size);
QY_HOST_API void *qyRealloc(void *block, size_t size);
QY_HOST_API void qyFree(void *block);

// Values. qyGetClassCode reads the class code from the value's header.
QY_HOST_API int32_t qyGetClassCode(const qyArray *value);
QY_HOST_API char *qyArrayToString(const qyArray *value);
QY_HOST_API qyArray *qyCreateString(const char *text);
QY_HOST_API qyArray *qyCreateNumericArray_730(int32_t dimensionCount,
                                              const int32_t *dimensions,
                                              int32_t classCode,
                                              int32_t complexity);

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

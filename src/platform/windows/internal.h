// What the Windows sources of the platform layer share among themselves, not
// with its callers: the handle behind a stream, an export of the C runtime
// DLL, and the bytes that a pipe holds.
#ifndef VANTREL_PLATFORM_WINDOWS_INTERNAL_H
#define VANTREL_PLATFORM_WINDOWS_INTERNAL_H

#include <stdio.h>
#include <windows.h>

// The handle behind stream's descriptor; null if it has none (hold.cpp).
HANDLE handleOf(FILE *stream);

// The export of that name of the C runtime DLL that the module imports its
// stdio from; null if it has none (hold.cpp).
void *runtimeExport(const char *name);

// The bytes that a pipe holds, or -1 where it cannot be looked into; a pipe
// whose writer has gone and that holds nothing more is broken (look.cpp).
long bytesInPipe(HANDLE pipe, bool *broken);

#endif

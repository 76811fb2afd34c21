// The module's one record (see kept_input.h), and its end when the module is
// unloaded: the reader is stopped and waited for, and what the record holds
// is released. A C++ destructor would run at the same moment; a function
// marked as one keeps the record a plain one.
#include "input/kept_input.h"

#include <stdlib.h>

static KeptInput kept;

static void openKeptInput(void)
{
    kept.line = LineText();
    kept.rules = LineRules();
    kept.leftover = LineText();
    kept.endMet = false;
    kept.returning = nullptr;
    kept.keys.count = 0;
    kept.readingUs = 0;
    osOpenStdin(&kept.stdinPlace);
    openReadRequest(&kept.request, &kept.stdinPlace);
    kept.ready = true;
}

KeptInput *keptInput(void)
{
    if (!kept.ready)
        openKeptInput();
    return &kept;
}

void endKeptInput(void)
{
    if (!kept.ready)
        return;
    endReadRequest(&kept.request);
    releaseLineText(&kept.line);
    releaseLineText(&kept.leftover);
    free(kept.returning);
    osCloseStdin(&kept.stdinPlace);
    kept.ready = false;
}

__attribute__((destructor)) static void endKeptInputAtUnload(void) { endKeptInput(); }

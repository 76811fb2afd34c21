// The stand-in host's files on Windows. The C runtime keeps descriptors 0 to
// 2 for the standard streams even when the process was given none, so a file
// opened here never takes them.
#include <stdio.h>

#include "standin/internal.h"

namespace standin {

FILE *openDiaryForAppending(const char *path) { return fopen(path, "ab"); }

}  // namespace standin

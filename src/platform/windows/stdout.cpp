// Standard output on Windows (see platform.h): the prompt, through the C
// runtime, whose streams have no non-blocking mode.
#include "platform/platform.h"

void osWriteToStdout(const char *text)
{
    fprintf(stdout, "%s", text);
    fflush(stdout);
}

// A module for vantrel-host's own tests that leaves blocks of the host
// allocator live on purpose: each call takes one block and keeps it, and
// returns 'leak'. It shows how vantrel-host reports blocks still live at the
// end of a run, and with which exit status. The blocks stay reachable from
// the module's own table, so that leak checkers (LeakSanitizer, valgrind)
// see blocks still in use, not lost ones.
#include "host_interface/vantrel_host.h"

static void *volatile kept[64];  // volatile: never read, still kept
static int keptCount = 0;

extern "C" void zubFunction(int, qyArray *outputs[], int, const qyArray *[])
{
    void *block = keptCount < 64 ? qyCalloc(1, 1) : nullptr;
    if (block == nullptr)
        zubErrMsgIdAndTxt("TEST:leak:noBlock", "No block to leave behind.");
    kept[keptCount++] = block;
    outputs[0] = qyCreateString("leak");
}

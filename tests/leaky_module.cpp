// A module for vantrel-host's own tests that leaves a block of the host
// allocator live on purpose: each call takes one block, keeps it, and
// returns 'leak'. It shows how vantrel-host reports blocks still live at the
// end of a run, and with which exit status.
#include "host/vantrel_host.h"

extern "C" void zubFunction(int, qyArray *outputs[], int, const qyArray *[])
{
    if (qyCalloc(1, 1) == nullptr)
        zubErrMsgIdAndTxt("TEST:leak:noBlock", "No block to leave behind.");
    outputs[0] = qyCreateString("leak");
}

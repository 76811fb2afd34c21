// The entry of the vantrel command: zubFunction, called by the host for
// every call of vantrel. It checks the shape of the call, then either reads
// one key from the console or shows the prompt and reads one line from
// standard input, and puts the text into the call's single output.
//
//   vantrel                  one key, no prompt, no echo: a 1-character string
//   vantrel(prompt)          the prompt, then one line without its line feed,
//                            or an empty 0x0 double at the end of the input
//   vantrel(prompt, extra)   the same; extra is never looked at
//
// The module raises an error only while it holds no buffer of its own, so an
// error never leaves a block of the host allocator behind.
#include <stdio.h>

#include "command/prompt_escapes.h"
#include "host/vantrel_host.h"
#include "input/line_reader.h"
#include "input/reader_thread.h"
#include "platform/platform.h"

static void checkCallShape(int outputCount, int inputCount)
{
    if (inputCount > 2)
        zubErrMsgIdAndTxt("TOVRIK:vantrel:invalidNumberOfInputs", "Zero, one or two inputs only.");
    if (outputCount > 1)
        zubErrMsgIdAndTxt("TOVRIK:vantrel:invalidNumberOfOutputs", "Too many output arguments.");
}

static void raiseKeyReadFailure(int failure)
{
    if (failure == consoleKeyNoConsole)
        zubErrMsgIdAndTxt("TOVRIK:vantrel:noConsole", "There is no console to read a key from.");
    zubErrMsgIdAndTxt("TOVRIK:vantrel:keyReadFailed", "The key could not be read from the console.");
}

// The single key as a text of length 1; raises when there is no key to be had.
static char *readSingleKey(void)
{
    char *text = (char *)qyCalloc(2, 1);
    if (text == nullptr)
        zubErrMsgIdAndTxt("TOVRIK:vantrel:failedToAllocateKeyBuffer",
                          "VANTREL failed to allocate key buffer.");
    int key = readConsoleKey();
    if (key < 0) {
        qyFree(text);
        raiseKeyReadFailure(key);
    }
    text[0] = (char)(unsigned char)key;
    return text;
}

static void showPrompt(const qyArray *prompt)
{
    char *text = qyArrayToString(prompt);
    if (text == nullptr) {
        zubWarnMsgIdAndTxt("TOVRIK:vantrel:argErr",
                           "Input prompt not displayed due to qyArrayToString failure");
        return;
    }
    translatePromptEscapes(text);
    fprintf(stdout, "%s", text);
    fflush(stdout);
    voDiaryPrintf("%s\n", text);
    qyFree(text);
}

// One line from standard input: on a reader thread while the host's loop
// runs, or read here when no thread can be started.
static int32_t readPromptedLine(char **text)
{
    int32_t length = 0;
    if (!readLineWhileHostRuns(text, &length))
        length = readInputLine(stdin, text);
    return length;
}

static qyArray *emptyDouble(void)
{
    const int32_t dimensions[2] = {0, 0};
    return qyCreateNumericArray_730(2, dimensions, qyDoubleClass, qyReal);
}

// The text less one final line feed, as a character array.
static qyArray *lineResult(char *text, int32_t length)
{
    if (text[length - 1] == '\n')
        text[length - 1] = '\0';
    return qyCreateString(text);
}

extern "C" void zubFunction(int outputCount, qyArray *outputs[], int inputCount,
                            const qyArray *inputs[])
{
    checkCallShape(outputCount, inputCount);
    char *text = nullptr;
    int32_t length = 1;
    if (inputCount <= 0) {
        text = readSingleKey();
    } else {
        if (qyGetClassCode(inputs[0]) != qyCharClass)
            zubErrMsgIdAndTxt("TOVRIK:vantrel:promptMustBeString", "Prompt must be a string.");
        showPrompt(inputs[0]);
        length = readPromptedLine(&text);
    }
    outputs[0] = length == 0 ? emptyDouble() : lineResult(text, length);
    qyFree(text);
}

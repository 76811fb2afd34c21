// The entry of the vantrel command: zubFunction, called by the host for
// every call of vantrel. It checks the shape of the call, then either reads
// one key from the console or shows the prompt and reads one line from
// standard input, and puts the text into the call's single output.
//
//   vantrel                  one key, no prompt, no echo: a 1-character string
//                            (a character of several bytes comes whole)
//   vantrel(prompt)          the prompt, then one line without its line feed,
//                            or an empty 0x0 double at the end of the input
//   vantrel(prompt, extra)   the same; extra is never looked at
//
// The module raises an error only while it holds no buffer of its own, so an
// error never leaves a block of the host allocator behind. Where a host call
// made while the entry holds a text may end the invocation (the making of
// the result), the text is released on that way out too.
#include <stdio.h>

#include "command/prompt_escapes.h"
#include "host_interface/vantrel_host.h"
#include "input/kept_input.h"
#include "input/line_reader.h"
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
    if (failure == osKeyNoConsole)
        zubErrMsgIdAndTxt("TOVRIK:vantrel:noConsole", "There is no console to read a key from.");
    zubErrMsgIdAndTxt("TOVRIK:vantrel:keyReadFailed", "The key could not be read from the console.");
}

// The single key as a text: one character, of one byte or of several (the
// platform says which); raises when there is no key to be had.
static char *readSingleKey(void)
{
    char *text = (char *)qyCalloc(osLongestKeyText + 1, 1);
    if (text == nullptr)
        zubErrMsgIdAndTxt("TOVRIK:vantrel:failedToAllocateKeyBuffer",
                          "VANTREL failed to allocate key buffer.");
    KeptInput *kept = keptInput();
    int length = osReadConsoleKey(text, &kept->keys, &kept->stdinPlace);
    if (length < 0) {
        qyFree(text);
        raiseKeyReadFailure(length);
    }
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
    osWriteToStdout(text);
    voDiaryPrintf("%s\n", text);
    qyFree(text);
}

[[noreturn]] static void raiseResultNotCreated(void)
{
    zubErrMsgIdAndTxt("TOVRIK:vantrel:failedToCreateResult", "VANTREL failed to create the result.");
}

static void *createStringOf(void *text) { return qyCreateString(static_cast<const char *>(text)); }
static void releaseText(void *text) { qyFree(text); }
static void releaseLine(void *) { releaseReturnedLine(); }

// The text as a character array, the text released whichever way the host's
// call ends: a text of the host allocator, or with releaseLine the line that
// the line reader returned, in the module's own memory.
static qyArray *stringResult(char *text, void (*release)(void *text))
{
    qyArray *value = static_cast<qyArray *>(osRunGuarded(createStringOf, release, text));
    release(text);
    if (value == nullptr)
        raiseResultNotCreated();
    return value;
}

static qyArray *emptyDoubleResult(void)
{
    const int32_t dimensions[2] = {0, 0};
    qyArray *value = qyCreateNumericArray_730(2, dimensions, qyDoubleClass, qyReal);
    if (value == nullptr)
        raiseResultNotCreated();
    return value;
}

// A key as a one-character string. A line feed key gives the empty string,
// as a line feed at the end of a line does, and so does a key of code 0.
// The buffer's NUL follows the key's text, whatever its length.
static qyArray *keyResult(char *text)
{
    if (text[0] == '\n')
        text[0] = '\0';
    return stringResult(text, releaseText);
}

// A line less one final line feed, or the empty double when the input
// yielded nothing (length 0, no text).
static qyArray *lineResult(char *text, int32_t length)
{
    if (length == 0)
        return emptyDoubleResult();
    if (text[length - 1] == '\n')
        text[length - 1] = '\0';
    return stringResult(text, releaseLine);
}

extern "C" void zubFunction(int outputCount, qyArray *outputs[], int inputCount, const qyArray *inputs[])
{
    checkCallShape(outputCount, inputCount);
    if (inputCount <= 0) {
        outputs[0] = keyResult(readSingleKey());
        return;
    }
    if (qyGetClassCode(inputs[0]) != qyCharClass)
        zubErrMsgIdAndTxt("TOVRIK:vantrel:promptMustBeString", "Prompt must be a string.");
    showPrompt(inputs[0]);
    char *text = nullptr;
    int32_t length = readInputLine(&text);
    outputs[0] = lineResult(text, length);
}

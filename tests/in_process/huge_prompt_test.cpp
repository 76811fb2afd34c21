// A prompt of several megabytes in process, where no argument limit of the
// system applies: shown and copied to the diary whole, escapes translated
// all the way through, the line still read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdio.h>
#include <unistd.h>

#include "standin/standin.h"
#include "tests/support/invocation.h"
#include "tests/support/test_support.h"

namespace {

std::string contentsOf(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

TEST(HugePrompt, AMultiMegabytePromptIsShownWholeAndTheLineRead)
{
    standin::resetSeams();
    std::string prompt, shown;
    for (int i = 0; i < 400000; ++i) {
        prompt += "abc\\tdef\\\\";  // 10 bytes, 8 shown
        shown += "abc\tdef\\";
    }
    StdinFeed feed;
    feed.write("answer\n");

    // Standard output into a file for the call's length.
    std::string path = "/tmp/vantrel-test-" + std::to_string(getpid()) + "-huge-prompt-out";
    fflush(stdout);
    int savedOut = dup(1);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(file, 1);
    close(file);
    std::string result = described(callWithPrompt(prompt));
    fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);

    EXPECT_EQ("'answer'", result);
    EXPECT_TRUE(shown == contentsOf(path)) << contentsOf(path).size() << " bytes shown";
    EXPECT_TRUE(shown + "\n" == standin::diary());
    EXPECT_EQ(0, standin::liveBlocks());
    unlink(path.c_str());
    standin::resetSeams();
}

}  // namespace

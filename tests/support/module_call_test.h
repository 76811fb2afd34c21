// The fixture of the in-process tests that call the module's entry with
// standard input fed through a pipe: the stand-in host's seams start afresh,
// and each test ends with the input closed, no block of the host allocator
// left, and the module's record ended as an unload ends it, after which no
// thread of the module's is left.
#ifndef VANTREL_TESTS_MODULE_CALL_TEST_H
#define VANTREL_TESTS_MODULE_CALL_TEST_H

#include <gtest/gtest.h>

#include "input/kept_input.h"
#include "standin/standin.h"
#include "tests/support/invocation.h"
#include "tests/support/test_support.h"

class ModuleCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        standin::resetSeams();
        threadsBefore = threadsOfThisProcess();
    }
    void TearDown() override
    {
        feed.close();
        EXPECT_EQ(0, standin::liveBlocks()) << standin::liveBlocks() << " blocks still live";
        checkAtTheEnd();
        endKeptInput();
        EXPECT_EQ(threadsBefore, threadsOfThisProcess()) << "a thread of the module's was left";
        standin::resetSeams();
    }
    int threadsBefore = 0;
    // What a suite checks besides, once every reader has ended.
    virtual void checkAtTheEnd() {}

    StdinFeed feed;
};

#endif

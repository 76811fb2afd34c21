// The fixture of the in-process tests that call the module's entry with
// standard input fed through a pipe: the stand-in host's seams start afresh,
// and each test ends with the input closed and no block of the host
// allocator left, once the readers that their calls gave up on have ended.
#ifndef VANTREL_TESTS_MODULE_CALL_TEST_H
#define VANTREL_TESTS_MODULE_CALL_TEST_H

#include <gtest/gtest.h>

#include "standin/standin.h"
#include "tests/support/invocation.h"
#include "tests/support/test_support.h"

class ModuleCallTest : public ::testing::Test {
protected:
    void SetUp() override { standin::resetSeams(); }
    void TearDown() override
    {
        feed.close();
        EXPECT_TRUE(eventually([] { return standin::liveBlocks() == 0; }))
            << standin::liveBlocks() << " blocks still live";
        checkAtTheEnd();
        standin::resetSeams();
    }
    // What a suite checks besides, once every reader has ended.
    virtual void checkAtTheEnd() {}

    StdinFeed feed;
};

#endif

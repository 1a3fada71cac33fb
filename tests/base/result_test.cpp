#include "base/result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>

namespace vistrel {
namespace {

Result<int> ParsePositive(int input)
{
    if (input <= 0)
        return Error::fromMessage("not positive: " + std::to_string(input));
    return input;
}

Result<int> DoubledPositive(int input)
{
    int value = VISTREL_TRY(ParsePositive(input));
    return value * 2;
}

Result<void> OpenDevice(int errnoCode)
{
    if (errnoCode != 0)
        return Error::fromErrno("opening /dev/video0", errnoCode);
    return Ok();
}

Result<void> StartCamera(int errnoCode, int* stepsAfterOpen)
{
    VISTREL_TRY(OpenDevice(errnoCode));
    ++*stepsAfterOpen;
    return Ok();
}

TEST(Result, TryPassesTheValueOnAndReturnsTheFirstErrorUnchanged)
{
    auto doubled = DoubledPositive(21);
    ASSERT_FALSE(doubled.isError());
    EXPECT_EQ(doubled.value(), 42);

    auto failed = DoubledPositive(-3);
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().message(), "not positive: -3");
    // The place is where the failure was made, not where TRY passed it on.
    EXPECT_STREQ(failed.error().where().function, ParsePositive(-1).error().where().function);
}

TEST(Result, VoidResultStopsTheCallerAtTheFailure)
{
    int steps = 0;
    EXPECT_FALSE(StartCamera(0, &steps).isError());
    EXPECT_EQ(steps, 1);

    auto failed = StartCamera(ENOENT, &steps);
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(failed.error().codeKind(), Error::CodeKind::Errno);
    EXPECT_EQ(failed.error().code(), ENOENT);
}

TEST(Result, DescriptionCarriesMessageCodeAndPlace)
{
    struct Case {
        Error error;
        std::string expectedStart;
    };
    Case cases[] = {
        { Error::fromMessage("no key frame yet"), "no key frame yet [result_test.cpp:" },
        { Error::fromErrno("writing film", ENOSPC), "writing film: No space left on device (28) [result_test.cpp:" },
        { Error::fromLibav("encoding", -22, "Invalid argument"), "encoding: Invalid argument (-22) [result_test.cpp:" },
        { Error::fromLibav("encoding", -1, ""), "encoding: code (-1) [result_test.cpp:" },
        { Error::fromErrno("fsync", EIO).withContext("closing Kam3.avi"),
            "closing Kam3.avi: fsync: Input/output error (5) [result_test.cpp:" },
    };
    for (const auto& c : cases) {
        std::string text = c.error.describe();
        EXPECT_EQ(text.substr(0, c.expectedStart.size()), c.expectedStart) << text;
        EXPECT_EQ(text.back(), ']') << text;
    }
}

TEST(Result, HoldsMoveOnlyValues)
{
    auto make = [](bool fail) -> Result<std::unique_ptr<int>> {
        if (fail)
            return Error::fromMessage("no memory");
        return std::make_unique<int>(7);
    };
    auto forward = [&](bool fail) -> Result<std::unique_ptr<int>> {
        auto pointer = VISTREL_TRY(make(fail));
        *pointer += 1;
        return pointer;
    };
    auto held = forward(false);
    ASSERT_FALSE(held.isError());
    std::unique_ptr<int> pointer = held.releaseValue();
    EXPECT_EQ(*pointer, 8);
    EXPECT_TRUE(forward(true).isError());

    auto name = [](bool fail) -> Result<std::string> {
        if (fail)
            return Error::fromMessage("no name");
        return "Kam1";
    };
    EXPECT_EQ(name(false).value(), "Kam1");
    EXPECT_EQ(name(true).error().message(), "no name");
}

}
}

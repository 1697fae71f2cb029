// The call stack that thrown engine errors carry.
#include <gtest/gtest.h>

#include <algorithm>

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>

#include "engine/Exception.h"

namespace Kelbry {
namespace {

struct TestError : Player::PlayerException {};

TEST(Exception, CallStackHasSeveralFrames) {
    const std::string stack = GetCallStack();
    EXPECT_GE(std::count(stack.begin(), stack.end(), '\n'), 2) << stack;
}

// The record added by AddStack survives the throw and is found through the engine's base class,
// beside the description.
TEST(Exception, AddStackAttachesTheCallStack) {
    try {
        boost::throw_exception(AddStack(TestError() << ErrorDescription("open failed: 7")));
        FAIL() << "nothing thrown";
    } catch (const Exception& error) {
        const std::string* stack = boost::get_error_info<ErrorCallStack>(error);
        ASSERT_NE(nullptr, stack);
        EXPECT_FALSE(stack->empty());
        const std::string* description = boost::get_error_info<ErrorDescription>(error);
        ASSERT_NE(nullptr, description);
        EXPECT_EQ("open failed: 7", *description);
        EXPECT_NE(nullptr, dynamic_cast<const Proc::ProcException*>(&error));
    }
}

} // namespace
} // namespace Kelbry

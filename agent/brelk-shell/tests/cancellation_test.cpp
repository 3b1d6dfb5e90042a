/*
 * Checks that a cancel token runs a registered callback once however often it is cancelled, that
 * dropping or replacing a registration unhooks its callback, and that a registration can be
 * destroyed after its token.
 */
#include "brelk/shell/cancellation.hpp"

#include <gtest/gtest.h>

namespace brelk::shell {
namespace {

TEST(CancelToken, CallbacksRunOnceAndRegistrationsCanBeDropped) {
    auto token = CancelToken::create();
    int kept = 0;
    int dropped = 0;
    auto registration = token->on_cancel([&] { ++kept; });
    {
        auto temporary = token->on_cancel([&] { ++dropped; });
        CancelToken::Registration moved;
        // The hook moves to `moved`, which dies at the closing brace, so this callback must be
        // gone before cancel().
        moved = std::move(temporary);
    }
    CancelToken::Registration reassigned = token->on_cancel([&] { ++dropped; });
    // Assigning over a live registration has to unhook the old callback. That leaves two live
    // ones, hence kept == 2.
    reassigned = token->on_cancel([&] { ++kept; });
    token->cancel();
    token->cancel();
    EXPECT_TRUE(token->cancelled());
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(dropped, 0);
    int late = 0;
    // The token is already cancelled, so the callback runs during registration.
    auto after = token->on_cancel([&] { ++late; });
    EXPECT_EQ(late, 1);
}

TEST(CancelToken, RegistrationMayOutliveTheToken) {
    CancelToken::Registration registration;
    {
        auto token = CancelToken::create();
        registration = token->on_cancel([] {});
    }
    SUCCEED();
}

}  // namespace
}  // namespace brelk::shell

#include "brelk/desktop/hand_over.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <algorithm>
#include <string>
#include <vector>

namespace brelk::desktop {
namespace {

// Work goes to the thread pool and its answer comes back to the interface thread as a queued
// call, each carrying text its sending thread wrote just before: every answer arrives whole.
// (Under ThreadSanitizer the captures are reported as shared data unless they are handed over.)
TEST(HandOver, WorkAndItsAnswerCrossThreadsThroughQtsQueues) {
    int argc = 1;
    char name[] = "hand-over-test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    constexpr std::size_t kRounds = 50;
    std::vector<std::string> answers;
    for (std::size_t round = 0; round < kRounds; ++round) {
        std::string asked = "question " + std::to_string(round);
        QThreadPool::globalInstance()->start(HandOver([asked = std::move(asked), &app, &answers] {
            std::string answer = asked + " answered";
            QMetaObject::invokeMethod(&app, HandOver([answer = std::move(answer), &answers] {
                answers.push_back(answer);
            }),
                                      Qt::QueuedConnection);
        }));
    }
    const QDeadlineTimer deadline(60'000);
    while (answers.size() < kRounds && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();

    ASSERT_EQ(answers.size(), kRounds);
    std::vector<std::string> expected;
    for (std::size_t round = 0; round < kRounds; ++round)
        expected.push_back("question " + std::to_string(round) + " answered");
    std::sort(answers.begin(), answers.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(answers, expected);
}

// The work's own result comes back from the call.
TEST(HandOver, GivesTheWorksResult) {
    auto handed = HandOver([value = std::string("kept")] { return value + " whole"; });
    EXPECT_EQ(handed(), "kept whole");
    auto copy = handed;
    EXPECT_EQ(copy(), "kept whole");
}

}  // namespace
}  // namespace brelk::desktop

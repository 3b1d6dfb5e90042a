// The GoogleTest program of the flow tab runs with a Qt application, so the view model's
// queued completions have an event loop to run on.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

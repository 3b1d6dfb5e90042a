// The lifetime's tests, offscreen: one Qt Test class per CTest entry.

#include <QApplication>

#include "lifetime_test_support.hpp"
#include "test_runner.hpp"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    brelk::desktop::TestRunner tests(argc, argv);
    tests.Run<TrayMenuTest>();
    tests.Run<TrayPresenterTest>();
    tests.Run<PlacementTrackerTest>();
    tests.Run<LifetimeTest>();
    return tests.Failures();
}

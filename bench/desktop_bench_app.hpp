#pragma once

// The one Qt application object of a desktop benchmark program, made on first use and kept to
// the program's end: destroyed among the statics at exit, after QML's and the theme's own, it
// crashes.
//
//     auto& app = bench::desktop_app<QGuiApplication>("bench-desktop-terminal");

#include <QCoreApplication>
#include <cstdlib>
#include <memory>
#include <string>

namespace brelk::bench {

template <class App>
App& desktop_app(const char* name) {
    // Qt keeps argc and argv for the application's whole life.
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    static App* const instance = [] {
        // Windows draw off screen unless the caller chose a platform.
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return std::make_unique<App>(argc, argv).release();
    }();
    return *instance;
}

}  // namespace brelk::bench

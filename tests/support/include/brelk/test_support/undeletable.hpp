#pragma once

// Keeps a file from being deleted while it lives, for tests of what a deletion
// that fails does: without write access to its folder, or, for root (who needs
// none), marked immutable with chattr. held() is false when neither works here.
//
//     test_support::Undeletable kept(data / "sessions" / "s" / "session.json");
//     if (!kept.held()) GTEST_SKIP() << "no way to keep a file from root here";

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "brelk/platform/process.hpp"

namespace brelk::test_support {

class Undeletable {
  public:
    explicit Undeletable(std::filesystem::path file) : file_(std::move(file)) {
        if (::geteuid() != 0) {
            held_ = ::chmod(file_.parent_path().c_str(), 0500) == 0;
        } else {
            held_ = chattr("+i");
        }
    }
    ~Undeletable() {
        if (!held_) return;
        if (::geteuid() != 0)
            ::chmod(file_.parent_path().c_str(), 0700);
        else
            chattr("-i");
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;

    bool held() const { return held_; }

  private:
    bool chattr(const char* flag) const {
        platform::SpawnOptions options;
        options.program = "chattr";
        options.arguments = {flag, file_.string()};
        options.environment = platform::current_environment();
        auto done = platform::run_process(options, "", std::chrono::seconds(10));
        return done && done->exit_code == 0;
    }

    std::filesystem::path file_;
    bool held_ = false;
};

}  // namespace brelk::test_support

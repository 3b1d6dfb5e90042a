#pragma once

// Shared pieces of the rail's tests: temporary project folders, scripted folder
// listers, and the registry of test classes that main runs by name.

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "project_directory_lister.hpp"

namespace brelk::desktop::test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

// The test classes, in run order (each file adds its own through a Registration).
std::vector<std::pair<QString, TestFactory>>& Registry();

struct Registration {
    Registration(const char* name, TestFactory factory) {
        Registry().emplace_back(QString::fromLatin1(name), std::move(factory));
    }
};

#define BRELK_RAIL_TEST(Class)                                              \
    static const ::brelk::desktop::test::Registration registration_##Class( \
        #Class, [] { return std::make_unique<Class>(); })

inline void WriteFile(const std::filesystem::path& path, std::string_view text = "x") {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Lets every finished worker's result reach this thread.
inline void DrainWorkers() {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// A latch a worker waits on until the test opens it.
class Gate {
  public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        wake_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool open_ = false;
};

// Reads the real file system, but holds the reads of chosen folders until their
// gate opens, and fails the reads of others while they are marked failing.
class ScriptedLister final : public IProjectDirectoryLister {
  public:
    Result<std::vector<ProjectFileEntry>> List(std::string_view root,
                                               std::string_view relative) const override {
        const std::string key = std::string(root) + "|" + std::string(relative);
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(mutex_);
            ++calls_[key];
            if (const auto found = gates_.find(key); found != gates_.end()) gate = found->second;
            if (failing_.contains(key)) return fail(ErrorKind::Io, "Permission denied");
        }
        if (gate) gate->Wait();
        return FileSystemProjectDirectoryLister().List(root, relative);
    }

    std::shared_ptr<Gate> Hold(const std::string& root, const std::string& relative) {
        auto gate = std::make_shared<Gate>();
        std::lock_guard lock(mutex_);
        gates_[root + "|" + relative] = gate;
        return gate;
    }
    void SetFailing(const std::string& root, const std::string& relative, bool failing) {
        std::lock_guard lock(mutex_);
        if (failing)
            failing_.insert(root + "|" + relative);
        else
            failing_.erase(root + "|" + relative);
    }
    int Calls(const std::string& root, const std::string& relative) const {
        std::lock_guard lock(mutex_);
        const auto found = calls_.find(root + "|" + relative);
        return found == calls_.end() ? 0 : found->second;
    }

  private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> calls_;
    std::map<std::string, std::shared_ptr<Gate>> gates_;
    std::set<std::string> failing_;
};

}  // namespace brelk::desktop::test

#pragma once

// One desktop per data folder. The first start holds window.lock for its whole
// run; a later start writes its project into open-<32 hex>.json and ends, and the
// running desktop consumes such requests when its watcher calls.
//
//     DesktopInstance instance(paths.Root);
//     if (!DesktopEntry::ShouldStart(instance, project)) return 0;   // forwarded
//     auto watch = instance.Watch([&] { for (auto& a : *instance.TakeRequests()) open(a); });

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/error.hpp"
#include "brelk/desktop/desktop_records.hpp"
#include "brelk/platform/file_lock.hpp"

class QFileSystemWatcher;

namespace brelk::desktop {

// What one look at the request folder found: the requests to apply, and the failure
// that ended the look early, if one did.
struct TakenRequests {
    std::vector<Activation> Requests;
    std::optional<Error> Failure;
};

class IDesktopInstance {
  public:
    // Stops the watcher's calls when destroyed.
    class Watcher {
      public:
        virtual ~Watcher() = default;
    };

    virtual ~IDesktopInstance() = default;
    // True when this process now holds the folder's lock.
    virtual bool Claim() = 0;
    // Writes one request for the running desktop.
    virtual Status Forward(const std::optional<std::string>& project) = 0;
    // Calls `changed` (on the thread that made the watcher) whenever a request may
    // have arrived, and once at once for requests written before.
    virtual std::unique_ptr<Watcher> Watch(std::function<void()> changed) = 0;
    // The readable requests in listing order, each file deleted once read; an
    // unreadable one stays. Every request read is handed over, also when a later
    // step fails: Failure is then the first Io error (the folder cannot be listed,
    // or a read request cannot be deleted).
    virtual TakenRequests TakeRequests() = 0;
};

class DesktopInstance final : public IDesktopInstance {
  public:
    explicit DesktopInstance(std::filesystem::path root);

    const std::filesystem::path& Root() const noexcept { return root_; }
    bool Claimed() const noexcept { return lock_.has_value(); }

    bool Claim() override;
    Status Forward(const std::optional<std::string>& project) override;
    std::unique_ptr<Watcher> Watch(std::function<void()> changed) override;
    TakenRequests TakeRequests() override;
    // Gives the lock back (before a hand-over to another build's desktop).
    void Release() noexcept { lock_.reset(); }

  private:
    std::filesystem::path root_;
    std::optional<platform::FileLock> lock_;
};

struct DesktopEntry {
    // True when this process holds the folder and must start; otherwise the
    // project has been handed to the running desktop (an error when it could not be).
    static Result<bool> ShouldStart(IDesktopInstance& instance,
                                    const std::optional<std::string>& project);
};

}  // namespace brelk::desktop

#include "desktop_instance.hpp"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <system_error>

#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/desktop_web_json_context.hpp"
#include "brelk/desktop/host_connector.hpp"
#include "brelk/platform/random.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

bool is_request_name(const std::string& name) {
    return name.size() > 10 && name.starts_with("open-") && name.ends_with(".json");
}

class FolderWatcher final : public IDesktopInstance::Watcher {
  public:
    FolderWatcher(const fs::path& root, std::function<void()> changed) {
        const QString folder = QString::fromStdString(root.string());
        watcher_.addPath(folder);
        // A move onto a request name (the writer's last step) changes the folder too.
        QObject::connect(&watcher_, &QFileSystemWatcher::directoryChanged, &watcher_,
                         [changed](const QString&) { changed(); });
        changed();
    }

  private:
    QFileSystemWatcher watcher_;
};

}  // namespace

DesktopInstance::DesktopInstance(fs::path root) : root_(std::move(root)) {}

bool DesktopInstance::Claim() {
    if (lock_) return true;
    auto lock = LocalEndpoint::Own(root_ / "window.lock");
    if (!lock) return false;
    lock_.emplace(std::move(*lock));
    return true;
}

Status DesktopInstance::Forward(const std::optional<std::string>& project) {
    const fs::path file = root_ / ("open-" + platform::new_uuid_hex() + ".json");
    return AtomicJsonFile::Write(file, Activation{project}, DesktopWebJsonContext::Default);
}

std::unique_ptr<IDesktopInstance::Watcher> DesktopInstance::Watch(std::function<void()> changed) {
    return std::make_unique<FolderWatcher>(root_, std::move(changed));
}

TakenRequests DesktopInstance::TakeRequests() {
    TakenRequests taken;
    std::error_code ec;
    fs::directory_iterator entries(root_, ec);
    if (ec) {
        taken.Failure = Error::io("Cannot list " + root_.string() + ": " + ec.message());
        return taken;
    }
    std::vector<fs::path> files;
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec) {
            // The files listed so far are still taken below.
            taken.Failure = Error::io("Cannot list " + root_.string() + ": " + ec.message());
            break;
        }
        const auto& entry = *entries;
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        if (is_request_name(entry.path().filename().string())) files.push_back(entry.path());
    }
    for (const auto& file : files) {
        auto request = AtomicJsonFile::TryRead<Activation>(file, DesktopWebJsonContext::Default);
        if (!request) continue;
        // A request that was read is applied even when its file cannot be deleted.
        if (!fs::remove(file, ec) && ec && !taken.Failure)
            taken.Failure = Error::io("Cannot delete " + file.string() + ": " + ec.message());
        taken.Requests.push_back(std::move(*request));
    }
    return taken;
}

Result<bool> DesktopEntry::ShouldStart(IDesktopInstance& instance,
                                       const std::optional<std::string>& project) {
    if (instance.Claim()) return true;
    if (auto forwarded = instance.Forward(project); !forwarded)
        return std::unexpected(forwarded.error());
    return false;
}

}  // namespace brelk::desktop

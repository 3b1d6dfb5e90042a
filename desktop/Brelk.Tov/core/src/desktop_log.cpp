/*
 * Builds the desktop's logger and the file sink behind it, which lets several processes append to
 * one desktop.log. A line passes the logger's level, is formatted, and is then written under a
 * file lock, after a roll when it would push the file over the size limit. The sink's mutex orders
 * the threads of this process, which share one descriptor, and flock orders the processes. A line
 * that cannot be written is dropped without an error.
 */
#include "brelk/desktop/desktop_log.hpp"

#include <fcntl.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <string>

#include "brelk/common/text.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

// The index is the numeric value of LogLevel: MinimumLevel and LevelName cast between the two, so
// the order must follow the enum.
constexpr std::array<std::string_view, 6> kLevelNames = {"Verbose", "Debug", "Information",
                                                         "Warning", "Error", "Fatal"};

// The level as three upper-case letters: VRB, DBG, INF, WRN, ERR, FTL.
class LevelFlag final : public spdlog::custom_flag_formatter {
  public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        // Indexed by spdlog's own level numbers, from trace at 0 to off at 6.
        static constexpr std::array<std::string_view, 7> kShort = {"VRB", "DBG", "INF", "WRN",
                                                                   "ERR", "FTL", "OFF"};
        const auto index = static_cast<std::size_t>(msg.level);
        const std::string_view name = index < kShort.size() ? kShort[index] : "INF";
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog copies custom flags when it clones a formatter; this one has no state, so a new
    // object is an equal copy.
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelFlag>();
    }
};

// Appends whole lines to one file that several processes share. Each line is one
// write under an exclusive lock of the file; the process that finds the file full
// rolls it, and the others follow to the new file when they find its name taken
// by another file.
class SharedRollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    // Opens nothing yet. The file is opened by the first line and stays open between lines.
    explicit SharedRollingFileSink(fs::path file) : file_(std::move(file)) {}
    ~SharedRollingFileSink() override { close_file(); }

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        write_line(std::string_view(line.data(), line.size()));
    }
    // Nothing to do: write_line hands each line straight to the kernel, with no buffer in between.
    void flush_() override {}

  private:
    void close_file() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // On success fd_ is open, exclusively locked and still the file under the log's name. On
    // failure fd_ may be left open, so the caller closes it. The attempts are limited so that
    // repeated rolls by others cannot hold a thread here forever.
    bool open_locked() {
        for (int attempt = 0; attempt < 4; ++attempt) {
            if (fd_ < 0) {
                // O_APPEND places each write at the current end, even after another process has
                // added lines. O_CLOEXEC keeps child processes from inheriting the descriptor, and
                // with it the lock. O_NOFOLLOW makes the open fail if the name is a symbolic link.
                fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                             0600);
                if (fd_ < 0) return false;
            }
            while (::flock(fd_, LOCK_EX) != 0) {
                if (errno != EINTR) return false;
            }
            // Still the file under its name? Another process may have rolled it.
            struct stat held {
            }, named{};
            // Device and inode identify the file. If another process renamed desktop.log to
            // desktop.1.log while this one waited, the descriptor still points to the renamed
            // file, the numbers differ, and the loop opens the name again.
            if (::fstat(fd_, &held) == 0 && ::lstat(file_.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                return true;
            }
            close_file();
        }
        return false;
    }

    // Puts the number before the extension: generation 2 of desktop.log is desktop.2.log.
    fs::path rolled(int generation) const {
        return file_.parent_path() / (file_.stem().string() + "." + std::to_string(generation) +
                                      file_.extension().string());
    }

    // Needs the lock held. Works from the oldest file down, because rename replaces its target:
    // with three files kept, desktop.1.log first becomes desktop.2.log, then desktop.log becomes
    // desktop.1.log. Generations that do not exist yet just fail to rename.
    void roll() {
        for (int generation = DesktopLog::kFilesKept - 1; generation >= 1; --generation) {
            const fs::path from = generation == 1 ? file_ : rolled(generation - 1);
            ::rename(from.c_str(), rolled(generation).c_str());
        }
    }

    void write_line(std::string_view line) {
        if (!open_locked()) {
            close_file();
            return;
        }
        struct stat st {};
        // An empty file is never rolled, so a single line longer than the limit is still written.
        // A line that fills the file exactly to the limit still fits.
        if (::fstat(fd_, &st) == 0 && st.st_size > 0 &&
            static_cast<std::uint64_t>(st.st_size) + line.size() > DesktopLog::kSizeLimit) {
            roll();
            close_file();  // releases the lock with the old file
            // Another process may have created the new file in the meantime; this one then simply
            // joins it.
            if (!open_locked()) {
                close_file();
                return;
            }
        }
        // write may take only part of the line, so the rest is sent again while the lock is still
        // held, which keeps other processes' lines out of the middle.
        while (!line.empty()) {
            const ssize_t n = ::write(fd_, line.data(), line.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            line.remove_prefix(static_cast<std::size_t>(n));
        }
        ::flock(fd_, LOCK_UN);
    }

    fs::path file_;
    int fd_ = -1;
};

}  // namespace

// Accepts a level name in any ASCII letter case or its number, with surrounding blanks ignored:
// "warning", "3" and "+3" all give Warning. An unset variable, "6", "-1" or "3x" gives
// Information.
LogLevel DesktopLog::MinimumLevel(const tov::local::EnvironmentLookup& environment) {
    const auto value = environment("BRELK_TOV_LOG_LEVEL");
    if (!value) return LogLevel::Information;
    const std::string_view text = common::text::trim_ascii(*value);
    for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
        if (common::text::iequals_ascii(text, kLevelNames[i])) return static_cast<LogLevel>(i);
    }
    long long number = -1;
    std::string_view digits = text;
    // from_chars does not accept a leading plus sign.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
        number >= 0 && number < static_cast<long long>(kLevelNames.size())) {
        return static_cast<LogLevel>(number);
    }
    return LogLevel::Information;
}

std::string_view DesktopLog::LevelName(LogLevel level) noexcept {
    const auto index = static_cast<std::size_t>(level);
    return index < kLevelNames.size() ? kLevelNames[index] : kLevelNames[2];
}

// Fatal and values outside the enum both become critical, the highest level that still logs.
spdlog::level::level_enum DesktopLog::ToSpdlog(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::Verbose:
            return spdlog::level::trace;
        case LogLevel::Debug:
            return spdlog::level::debug;
        case LogLevel::Information:
            return spdlog::level::info;
        case LogLevel::Warning:
            return spdlog::level::warn;
        case LogLevel::Error:
            return spdlog::level::err;
        case LogLevel::Fatal:
            break;
    }
    return spdlog::level::critical;
}

// The logger is not added to spdlog's registry, so it lives as long as the returned pointer is
// held. The folder must exist before the first line, since the sink creates just the file.
std::shared_ptr<spdlog::logger> DesktopLog::Create(const fs::path& data_folder, LogLevel level) {
    auto sink = std::make_shared<SharedRollingFileSink>(data_folder / "desktop.log");
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag has to be added before set_pattern, which compiles the pattern with the flags known
    // at that moment.
    formatter->add_flag<LevelFlag>('*').set_pattern("%Y-%m-%d %H:%M:%S.%e %z [%*] %v");
    sink->set_formatter(std::move(formatter));
    // The sink lets everything through, so the logger's level alone decides what is written.
    sink->set_level(spdlog::level::trace);
    auto logger = std::make_shared<spdlog::logger>("desktop", std::move(sink));
    logger->set_level(ToSpdlog(level));
    logger->flush_on(spdlog::level::trace);
    return logger;
}

}  // namespace brelk::desktop

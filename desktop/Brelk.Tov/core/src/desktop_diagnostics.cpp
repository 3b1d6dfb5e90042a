/*
 * Turns failures into log lines, analytics events and a crash marker on disk. An exception or
 * Error is first reduced to a FailureDescription of type names, a category and a numeric code; its
 * message text is not read, so it reaches none of these outputs. The constructor reports the
 * marker left by an earlier run and then hooks the process's terminate handler, which finds its
 * instance through g_hooked. The reporting methods are noexcept and swallow what the logger or the
 * analytics throw, so that reporting a failure does not raise another one.
 */
#include "brelk/desktop/desktop_diagnostics.hpp"

#include <cxxabi.h>
#include <spdlog/fmt/fmt.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "brelk/build_info.hpp"
#include "brelk/common/text.hpp"
#include "brelk/desktop/atomic_json_file.hpp"
#include "brelk/desktop/desktop_web_json_context.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersion = "0.1.0";
// Passed to the analytics as the limit for finishing when the process is about to abort, so that a
// slow send does not hold up the exit for long.
constexpr auto kTerminatingSendLimit = std::chrono::milliseconds(400);

// The diagnostics that the terminate handler reports to.
std::atomic<DesktopDiagnostics*> g_hooked{nullptr};

// Runs on the thread that called std::terminate. Without an active exception, for instance when a
// joinable std::thread is destroyed, current_exception() is null and is described as
// "non-exception". A terminate handler must not return, hence the abort at the end.
[[noreturn]] void on_terminate() noexcept {
    if (DesktopDiagnostics* diagnostics = g_hooked.load()) {
        diagnostics->OnUnhandledException(std::current_exception(), true);
    }
    std::abort();
}

// The readable name of a type, or its mangled name when demangling fails. __cxa_demangle allocates
// its result with malloc, so the pointer releases it with free and not with delete.
std::string demangle(const std::type_info& type) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

// Drops the namespaces but keeps template arguments. The search for "::" stops at the first '<',
// so that a qualifier inside the arguments is not taken for the last one: "app::Box<std::string>"
// gives "Box<std::string>". A name without "::" comes back whole.
std::string short_name(std::string_view full) {
    const std::size_t template_start = full.find('<');
    const std::string_view head = full.substr(0, template_start);
    const std::size_t colon = head.rfind("::");
    return std::string(colon == std::string_view::npos ? full : full.substr(colon + 2));
}

// Comparing with std::errc matches by meaning, so a system_category code such as EACCES is
// recognised as well as a generic one. Codes outside the two groups count as "io".
std::string category_of_code(const std::error_code& code) {
    if (code == std::errc::timed_out || code == std::errc::operation_canceled) return "timeout";
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
        return "access_denied";
    return "io";
}

std::string category_of(const std::exception& e) {
    // Also covers std::filesystem::filesystem_error, which derives from system_error; the code
    // says more than the type does.
    if (const auto* system = dynamic_cast<const std::system_error*>(&e))
        return category_of_code(system->code());
    // These four derive from std::logic_error, so they must be tested before it or they would all
    // become "invalid_operation".
    if (dynamic_cast<const std::invalid_argument*>(&e) ||
        dynamic_cast<const std::out_of_range*>(&e) || dynamic_cast<const std::length_error*>(&e) ||
        dynamic_cast<const std::domain_error*>(&e)) {
        return "invalid_argument";
    }
    if (dynamic_cast<const std::logic_error*>(&e)) return "invalid_operation";
    if (dynamic_cast<const std::range_error*>(&e) || dynamic_cast<const std::overflow_error*>(&e) ||
        dynamic_cast<const std::underflow_error*>(&e)) {
        return "invalid_data";
    }
    // Reached by a plain std::runtime_error and by std::bad_alloc, among others.
    return "unexpected";
}

// Recognises just a std::system_error that carries operation_canceled; another exception type
// counts as a real failure. The pointer must not be null, since rethrowing a null one is
// undefined; RunSafeAsync calls this from a catch block, where there is one.
bool is_cancellation(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        return e.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

// There is no default label, so a compiler can warn when a new kind lacks a case. Internal leaves
// the switch and shares the final return with values outside the enum.
std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Input:
            return "Input";
        case ErrorKind::NotFound:
            return "NotFound";
        case ErrorKind::Io:
            return "Io";
        case ErrorKind::Parse:
            return "Parse";
        case ErrorKind::Unsupported:
            return "Unsupported";
        case ErrorKind::Cancelled:
            return "Cancelled";
        case ErrorKind::TimedOut:
            return "TimedOut";
        case ErrorKind::Conflict:
            return "Conflict";
        case ErrorKind::Closed:
            return "Closed";
        case ErrorKind::Internal:
            break;
    }
    return "Internal";
}

// The counterpart of category_of for Error values, using the same words so that both kinds of
// failure group together. A cancellation counts as "timeout" here too, as in category_of_code.
std::string category_of(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::TimedOut:
        case ErrorKind::Cancelled:
            return "timeout";
        case ErrorKind::Io:
        case ErrorKind::NotFound:
            return "io";
        case ErrorKind::Parse:
            return "invalid_data";
        case ErrorKind::Input:
            return "invalid_argument";
        case ErrorKind::Unsupported:
        case ErrorKind::Conflict:
        case ErrorKind::Closed:
            return "invalid_operation";
        case ErrorKind::Internal:
            break;
    }
    return "unexpected";
}

std::string architecture() {
    utsname name{};
    if (::uname(&name) != 0) return "Unknown";
    const std::string_view machine = name.machine;
    if (machine == "x86_64") return "X64";
    // Must come before the "arm" prefix test below, which would otherwise report "arm64" as 32-bit
    // "Arm".
    if (machine == "aarch64" || machine == "arm64") return "Arm64";
    // Matches i386 to i686: for "i686" the length is 4, the first letter is 'i' and the text from
    // index 2 is "86". The digit between them is not looked at.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") return "X86";
    if (machine.starts_with("arm")) return "Arm";
    return std::string(machine);
}

std::string os_description() {
    utsname name{};
    if (::uname(&name) != 0) return "Linux";
    return std::string(
        common::text::trim(std::string(name.sysname) + " " + name.release + " " + name.version));
}

}  // namespace

// These names are separate from the enumerators, so renaming an enumerator leaves the reported
// text as it was. A value outside the enum gives "Unknown".
std::string_view to_string(AnalyticsErrorSource source) noexcept {
    switch (source) {
        case AnalyticsErrorSource::DesktopStartup:
            return "DesktopStartup";
        case AnalyticsErrorSource::DesktopPreparation:
            return "DesktopPreparation";
        case AnalyticsErrorSource::DesktopCrash:
            return "DesktopCrash";
        case AnalyticsErrorSource::DesktopUi:
            return "DesktopUi";
        case AnalyticsErrorSource::PreviousCrash:
            return "PreviousCrash";
        case AnalyticsErrorSource::UnobservedTask:
            return "UnobservedTask";
        case AnalyticsErrorSource::ReactiveCommand:
            return "ReactiveCommand";
        case AnalyticsErrorSource::DesktopUpdate:
            return "DesktopUpdate";
        case AnalyticsErrorSource::HostConnection:
            return "HostConnection";
        case AnalyticsErrorSource::HostCommand:
            return "HostCommand";
        case AnalyticsErrorSource::HostFailure:
            return "HostFailure";
        case AnalyticsErrorSource::HostCrash:
            return "HostCrash";
        case AnalyticsErrorSource::HostStartup:
            return "HostStartup";
        case AnalyticsErrorSource::HostUnobservedTask:
            return "HostUnobservedTask";
        case AnalyticsErrorSource::HostStorageRecovery:
            return "HostStorageRecovery";
        case AnalyticsErrorSource::FlowExecution:
            return "FlowExecution";
        case AnalyticsErrorSource::AgentSession:
            return "AgentSession";
    }
    return "Unknown";
}

// --- FailureDescription ------------------------------------------------------

FailureDescription FailureDescription::Of(std::exception_ptr failure) {
    // The answer for a null pointer and for a thrown value that is not a std::exception, such as
    // an int: the outer catch (...) leaves these fields untouched. The order is Type, InnerType,
    // ResultCode, Category, ShortType.
    FailureDescription d{"non-exception", "none", 0, "unexpected", "Unknown"};
    if (!failure) return d;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        // typeid on a reference to a polymorphic class gives the type that was thrown, not
        // std::exception.
        d.Type = demangle(typeid(e));
        d.ShortType = short_name(d.Type);
        d.Category = category_of(e);
        // ResultCode stays 0 for exceptions that carry no error code.
        if (const auto* system = dynamic_cast<const std::system_error*>(&e))
            d.ResultCode = system->code().value();
        // An exception thrown with std::throw_with_nested also derives from std::nested_exception.
        // Its pointer can be null when nothing was being handled at that moment, and rethrowing
        // null would terminate. Just one level is followed; deeper causes are not named.
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
            nested && nested->nested_ptr()) {
            try {
                std::rethrow_exception(nested->nested_ptr());
            } catch (const std::exception& inner) {
                d.InnerType = demangle(typeid(inner));
            } catch (...) {
                d.InnerType = "non-exception";
            }
        }
    } catch (...) {
    }
    return d;
}

// An Error has no C++ exception type, so its kind stands in for one: Io gives Type
// "brelk::ErrorKind::Io", ShortType "Io" and Category "io". The result code stays 0.
FailureDescription FailureDescription::Of(const Error& error) {
    const std::string kind(kind_name(error.kind));
    return FailureDescription{"brelk::ErrorKind::" + kind, "none", 0, category_of(error.kind),
                              kind};
}

// --- DesktopDiagnostics ------------------------------------------------------

DesktopDiagnostics::DesktopDiagnostics(const fs::path& data_folder,
                                       std::shared_ptr<spdlog::logger> logger,
                                       std::shared_ptr<IAnalyticsErrors> analytics)
    : marker_path_(data_folder / "last-crash.json"),
      logger_(std::move(logger)),
      analytics_(std::move(analytics)) {
    // Comes before the hook, so the marker read here is from an earlier run and not one this
    // instance's terminate handler has just written.
    ReportPendingCrash();
    DesktopDiagnostics* none = nullptr;
    // Only one instance at a time owns the process-wide handler. If another is hooked already, the
    // exchange fails and this instance still logs and tracks, but does not receive terminations.
    if (g_hooked.compare_exchange_strong(none, this))
        previous_terminate_ = std::set_terminate(&on_terminate);
}

DesktopDiagnostics::~DesktopDiagnostics() { Dispose(); }

// Can be called repeatedly: the exchange lets just the first call through, and the destructor
// calls it as well. The previous handler is put back only if this instance is the hooked one;
// otherwise the other owner's handler would be removed. The exchange writes the value it found
// into self on failure, which is why it works on a local copy.
void DesktopDiagnostics::Dispose() noexcept {
    if (disposed_.exchange(true)) return;
    DesktopDiagnostics* self = this;
    if (g_hooked.compare_exchange_strong(self, nullptr)) std::set_terminate(previous_terminate_);
}

void DesktopDiagnostics::ReportPendingCrash() noexcept {
    try {
        auto marker = AtomicJsonFile::TryRead<DesktopCrashMarker>(marker_path_,
                                                                  DesktopWebJsonContext::Default);
        if (!marker) return;
        // Deleted before it is reported, so that a failure while logging or tracking cannot bring
        // the same crash back at the next start.
        AtomicJsonFile::Delete(marker_path_);
        if (logger_) {
            logger_->warn("Previous TOV desktop crash detected ({}, {}, version {})",
                          marker->Source, marker->ExceptionType, marker->AppVersion);
        }
        if (analytics_) {
            analytics_->TrackError(AnalyticsErrorSource::PreviousCrash, marker->Category,
                                   marker->Source, marker->ExceptionType);
        }
    } catch (...) {
    }
}

// The message is a format string with one {} for the operation. It is formatted first and handed
// on as an argument, so braces inside the operation are not read as placeholders.
void DesktopDiagnostics::LogSafely(std::string_view message, std::string_view operation,
                                   const FailureDescription& failure) noexcept {
    if (!logger_) return;
    try {
        // The cast to unsigned prints the code as its 32-bit pattern: 13 becomes 0x0000000D and -1
        // becomes 0xFFFFFFFF.
        logger_->error("{} ({}, inner: {}, hr: 0x{:08X})",
                       fmt::format(fmt::runtime(message), operation), failure.Type,
                       failure.InnerType, static_cast<std::uint32_t>(failure.ResultCode));
    } catch (...) {
    }
}

void DesktopDiagnostics::Track(AnalyticsErrorSource source, const FailureDescription& failure,
                               std::string_view operation) noexcept {
    if (!analytics_) return;
    try {
        analytics_->TrackError(source, failure.Category, operation, failure.ShortType);
    } catch (...) {
    }
}

// Calls the action directly on the calling thread and returns when it has finished. Failures
// arrive in two forms, a returned Error or an exception, and both are reported, except
// cancellations, which are dropped silently. An empty action throws std::bad_function_call and is
// reported like the rest.
void DesktopDiagnostics::RunSafeAsync(const std::function<Status()>& action,
                                      std::string_view operation) noexcept {
    try {
        auto done = action();
        if (!done && done.error().kind != ErrorKind::Cancelled)
            ReportUiError(done.error(), operation);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (!is_cancellation(failure)) ReportUiException(failure, operation);
    }
}

void DesktopDiagnostics::ReportUiException(std::exception_ptr failure,
                                           std::string_view operation) noexcept {
    const FailureDescription d = FailureDescription::Of(failure);
    LogSafely("TOV UI error in {}", operation, d);
    Track(AnalyticsErrorSource::DesktopUi, d, operation);
}

void DesktopDiagnostics::ReportUiError(const Error& error, std::string_view operation) noexcept {
    const FailureDescription d = FailureDescription::Of(error);
    LogSafely("TOV UI error in {}", operation, d);
    Track(AnalyticsErrorSource::DesktopUi, d, operation);
}

void DesktopDiagnostics::OnReactiveException(std::exception_ptr failure) noexcept {
    const FailureDescription d = FailureDescription::Of(failure);
    LogSafely("TOV desktop reactive error ({})", "reactive-command", d);
    Track(AnalyticsErrorSource::ReactiveCommand, d, "reactive-command");
}

void DesktopDiagnostics::OnUnobservedTaskException(std::exception_ptr failure) noexcept {
    const FailureDescription d = FailureDescription::Of(failure);
    LogSafely("TOV desktop unobserved task exception ({})", "unobserved-task", d);
    Track(AnalyticsErrorSource::UnobservedTask, d, "unobserved-task");
}

// The steps run from the most local to the slowest: log, marker file, analytics. By the time the
// analytics are given their limited time to finish, the crash is already recorded on disk. The
// same crash can therefore appear twice, as DesktopCrash now and as PreviousCrash at the next
// start. The marker is written for non-terminating calls too.
void DesktopDiagnostics::OnUnhandledException(std::exception_ptr failure,
                                              bool terminating) noexcept {
    const FailureDescription d = FailureDescription::Of(failure);
    if (logger_) {
        try {
            logger_->critical(
                "TOV desktop unhandled exception ({}, inner: {}, hr: 0x{:08X}, terminating: {})",
                d.Type, d.InnerType, static_cast<std::uint32_t>(d.ResultCode),
                terminating ? "True" : "False");
            // std::abort destroys no objects, so anything a sink still buffers has to go out here.
            logger_->flush();
        } catch (...) {
        }
    }
    WriteCrashMarker(marker_path_, "UnhandledException", failure);
    Track(AnalyticsErrorSource::DesktopCrash, d, "unhandled");
    if (terminating && analytics_) {
        try {
            analytics_->Complete(kTerminatingSendLimit);
        } catch (...) {
        }
    }
}

// Wraps a task so that its exception is reported and does not leave the thread function, where it
// would end the process. The wrapper holds a plain pointer to this object, which must outlive it.
std::function<void()> DesktopDiagnostics::Guard(std::function<void()> task) {
    return [this, task = std::move(task)] {
        try {
            task();
        } catch (...) {
            OnUnobservedTaskException(std::current_exception());
        }
    };
}

// The handler keeps a reference, so the diagnostics must outlive it.
std::function<void(std::exception_ptr)> DesktopDiagnostics::CreateReactiveHandler(
    DesktopDiagnostics& diagnostics) {
    return [&diagnostics](std::exception_ptr failure) {
        diagnostics.OnReactiveException(std::move(failure));
    };
}

// Takes its path as an argument and does not log. A failed write is ignored, since there is
// nothing better to do during a crash; the next start then has no marker to report.
void DesktopDiagnostics::WriteCrashMarker(const fs::path& path, std::string_view source,
                                          std::exception_ptr failure) noexcept {
    try {
        const FailureDescription d = FailureDescription::Of(failure);
        const DesktopCrashMarker marker{std::string(source), d.Category, d.ShortType, AppVersion(),
                                        std::chrono::time_point_cast<std::chrono::nanoseconds>(
                                            std::chrono::system_clock::now())};
        (void)AtomicJsonFile::Write(path, marker, DesktopWebJsonContext::Default);
    } catch (...) {
    }
}

// Lines end in CRLF, except the last. The fallback words apply to absent versions only; a version
// that is present but empty is printed as empty.
std::string DesktopDiagnostics::FormatSummary(std::optional<std::string_view> host_version,
                                              std::optional<std::string_view> agent_version,
                                              const TovPaths& paths) {
    std::string out;
    out += "Brelk TOV: " + AppVersion() + "\r\n";
    out += "Host: " + std::string(host_version.value_or("disconnected")) + "\r\n";
    out += "Brelk Code: " + std::string(agent_version.value_or("unknown")) + "\r\n";
    out += "Mode: " + std::string(to_string(paths.Mode)) + "\r\n";
    out += "OS: " + os_description() + " (" + architecture() + ")\r\n";
    out += "Runtime: GNU C++ " __VERSION__ "\r\n";
    out += "Logs: " + paths.Root;
    return out;
}

// The version and the source revision joined by "+", in the form 0.1.0+<revision>. The same text
// goes into the crash marker, so a report at the next start names the build that crashed.
std::string DesktopDiagnostics::AppVersion() {
    return std::string(kVersion) + "+" + build_info::source_revision;
}

}  // namespace brelk::desktop

#include "program.hpp"

#include <spdlog/logger.h>

#include <QApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <exception>
#include <filesystem>
#include <iostream>

#include "app.hpp"
#include "brelk/desktop/desktop_diagnostics.hpp"
#include "brelk/desktop/desktop_log.hpp"
#include "brelk/desktop/detached_process_launcher.hpp"
#include "brelk/desktop/interface_language.hpp"
#include "brelk/desktop/tov_analytics.hpp"
#include "brelk/desktop/tov_update_service.hpp"
#include "brelk/desktop/workspace_store.hpp"
#include "brelk/platform/executable.hpp"
#include "brelk/platform/system_info.hpp"
#include "desktop_command_line.hpp"
#include "desktop_instance.hpp"
#include "launch_options.hpp"
#include "portable_startup_error.hpp"
#include "qt_log_bridge.hpp"
#include "startup_motion.hpp"
#include "theme.hpp"

namespace brelk::desktop {

namespace {

struct RunContext {
    const std::vector<std::string>& Arguments;
    const TovPaths& Paths;
    DesktopInstance& Instance;
    LaunchOptions& Options;
    std::shared_ptr<spdlog::logger> Log;
    std::shared_ptr<TovAnalytics> Analytics;
    DesktopDiagnostics& Diagnostics;
    TovUpdateService& Updates;
    std::string Executable;
};

// Without a graphics device OpenGL is drawn on the processor by an emulating driver, which
// costs more memory and time than the scene graph's own software renderer for this
// interface; a renderer the user chose (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is kept.
void ChooseSceneGraphRenderer() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    if (!platform::has_graphics_device())
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

int Run(int& argc, char** argv, RunContext context) {
    auto workspace = std::make_shared<WorkspaceStore>(context.Paths);
    const auto& language = TovLanguage::Resolve(workspace->Restore().Language);
    ApplyInterfaceLanguage(language);

    ChooseSceneGraphRenderer();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brelk TOV"));
    // Closing a window never ends the program by itself: the application object decides.
    QApplication::setQuitOnLastWindowClosed(false);
    QtLogBridge bridge(context.Log, &context.Diagnostics);
    // The look is in place before the first window, the preparation screen's included.
    theme::install(application);

    int code = 0;
    {
        App app({
            .Paths = context.Paths,
            .Options = &context.Options,
            .Instance = &context.Instance,
            .Log = context.Log,
            .Analytics = context.Analytics,
            .Diagnostics = &context.Diagnostics,
            .Updates = &context.Updates,
            .Workspace = workspace,
            .Motion = std::make_shared<StartupMotion>(std::make_shared<SystemProcessRunner>()),
            .Executable = context.Executable,
            .AcceptLanguage = language.Code,
            .LogLevel = std::string(DesktopLog::LevelName(DesktopLog::MinimumLevel())),
        });
        if (auto started = app.Start(); !started) throw std::runtime_error(started.error().message);
        code = QApplication::exec();
    }

    if (context.Options.PairedDesktop) {
        // The other build's desktop claims the folder as soon as it starts.
        context.Instance.Release();
        auto started =
            DetachedProcessLauncher::Start(*context.Options.PairedDesktop, context.Arguments,
                                           std::filesystem::current_path().string());
        if (!started) throw std::runtime_error(started.error().message);
    }
    return code;
}

}  // namespace

int Program::Main(int argc, char** argv) {
    // A long reply passes through the program as several large texts at once (the snapshot, the
    // row, its rendering): blocks of a megabyte and more go back to the system when freed.
    platform::give_back_large_blocks(std::size_t{1} << 20);
    // Markdown of long replies is rendered on workers and its blocks freed on the interface
    // thread: in heaps of their own, the workers' freed blocks would stay resident.
    platform::share_allocator_arenas(2);
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (const auto early = DesktopCommandLine::EarlyExitOf(arguments)) {
        std::cout << early->Out << std::flush;
        std::cerr << early->Err << std::flush;
        return early->Code;
    }

    const auto executable = platform::executable_path();
    Result<TovPaths> paths =
        executable ? TovPaths::FromPortable(executable->string(), arguments)
                   : Result<TovPaths>(
                         std::unexpected(Error::io("Cannot locate the portable TOV executable.")));
    if (paths) {
        if (auto prepared = TovPaths::Prepare(*paths); !prepared)
            paths = std::unexpected(prepared.error());
    }
    if (!paths) {
        PortableStartupError::Report(paths.error().message, argc, argv);
        return 2;
    }

    ApplyPendingReset(*paths, std::cerr);

    DesktopInstance instance(paths->Root);
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    auto start = DesktopEntry::ShouldStart(instance, LaunchOptions::ProjectOf(arguments, cwd));
    if (!start) {
        std::cerr << start.error().message << std::endl;
        return 1;
    }
    if (!*start) return 0;

    auto log = DesktopLog::Create(paths->Root);
    LaunchOptions options = LaunchOptions::From(arguments, cwd);
    log->info("TOV desktop starting (version: {}, background: {})",
              DesktopDiagnostics::AppVersion(), options.Background ? "True" : "False");
    // This edition has no analytics credentials: the client stays inactive and sends nothing.
    auto analytics = std::make_shared<TovAnalytics>(std::nullopt, nullptr, log);
    DesktopDiagnostics diagnostics(paths->Root, log, analytics);
    TovUpdateService updates(std::make_shared<DisabledTovUpdateClient>(), log,
                             [analytics](std::string_view stage, const Error* failure) {
                                 analytics->UpdateLifecycle(stage);
                                 if (failure)
                                     analytics->ReportError(AnalyticsErrorSource::DesktopUpdate,
                                                            *failure, stage);
                             });

    int code = 0;
    try {
        code = Run(argc, argv,
                   {arguments, *paths, instance, options, log, analytics, diagnostics, updates,
                    executable->string()});
        log->info("TOV desktop stopped with exit code {}", code);
    } catch (...) {
        const auto failure = std::current_exception();
        log->critical("TOV desktop terminated unexpectedly ({})",
                      FailureDescription::Of(failure).Type);
        DesktopDiagnostics::WriteCrashMarker(diagnostics.MarkerPath(), "DesktopStartup", failure);
        analytics->ReportError(AnalyticsErrorSource::DesktopStartup, failure, "startup");
        analytics->CompleteAsync().wait_for(std::chrono::milliseconds(500));
        log->flush();
        updates.Dispose();
        diagnostics.Dispose();
        throw;
    }
    updates.Dispose();
    diagnostics.Dispose();
    log->flush();
    return code;
}

}  // namespace brelk::desktop

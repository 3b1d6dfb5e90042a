// The flow view over a real flow file in a temporary project, for screenshots: nodes that
// completed, failed, were skipped and paused (glowing) with a breakpoint, elapsed badges,
// wires in both selection colours, the inspector of a node with toggle, choice, multi-line and
// secret fields.
//
//     brelk-tov-flow-views-gallery [--grab shot.png] [--text] [--quick-add sh] [--width 700]
//                                  [--select id] [--log] [--flow other.brelkflow] [--view x,y,zoom]

#include <QtQml/qqmlextensionplugin.h>

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "flow_catalog.hpp"
#include "flow_tab_view_model.hpp"
#include "local_network.hpp"
#include "session_indicators.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FlowViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionViewsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_SessionsPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_FeedTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_ShellTemplatesPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_RailPlugin)

using namespace brelk;
using namespace brelk::desktop;

namespace {

constexpr const char* kFlow =
    "schemaVersion: '0.1'\n"
    "id: gallery\n"
    "name: Gallery\n"
    "nodes:\n"
    "  - {id: source, typeId: input.value, ui: {x: 32, y: 48}, parameters: {value: hello}}\n"
    "  - {id: shape, typeId: text.format, ui: {x: 288, y: 48}, parameters: {template: '{in1}!', "
    "optionalInputs: 'TRUE'}}\n"
    "  - {id: preview, typeId: output.preview, ui: {x: 560, y: 48}}\n"
    "  - {id: build, typeId: shell.run, ui: {x: 32, y: 240}}\n"
    "  - {id: publish, typeId: git.remote, ui: {x: 288, y: 240}, parameters: {operation: push}}\n"
    "  - {id: notify, typeId: http.request, ui: {x: 560, y: 240}}\n"
    "connections:\n"
    "  - {id: c1, fromNode: source, fromPort: value, toNode: shape, toPort: in1}\n"
    "  - {id: c2, fromNode: shape, fromPort: result, toNode: preview, toPort: value}\n";

tov::FlowNodeSnapshot Snapshot(std::string id, std::string status, std::optional<std::int64_t> ms,
                               std::optional<std::string> error = {}) {
    return {.node_id = std::move(id),
            .status = std::move(status),
            .elapsed_ms = ms,
            .error = std::move(error)};
}

}  // namespace

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    QCommandLineParser options;
    options.addHelpOption();
    options.addOption({"grab", "Save the window to this file and quit.", "file"});
    options.addOption({"text", "Show the flow's text."});
    options.addOption({"quick-add", "Open quick-add with this search.", "text"});
    options.addOption({"width", "Window width.", "pixels", "1280"});
    options.addOption({"height", "Window height.", "pixels", "800"});
    options.addOption({"select", "Inspect this node.", "id", "publish"});
    options.addOption({"log", "Show the run log."});
    options.addOption({"flow", "Show this flow file instead of the sample.", "file"});
    options.addOption({"view", "Move the canvas's view to x,y at a zoom.", "x,y,zoom"});
    options.process(app);

    QTemporaryDir project;
    std::filesystem::create_directories(project.path().toStdString() + "/flows");
    const std::string path = project.path().toStdString() + "/flows/gallery.brelkflow";
    if (options.isSet("flow"))
        std::filesystem::copy_file(options.value("flow").toStdString(), path);
    else
        std::ofstream(path) << kFlow;

    SessionIndicators indicators;
    FlowTabViewModel tab(path, SessionTabBuilder{.Project = project.path().toStdString(),
                                                 .Send =
                                                     [](const tov::TovCommand&, CommandDone done) {
                                                         done(tov::CommandReply::success());
                                                     },
                                                 .Indicators = &indicators});
    bool read = false;
    tab.Refresh(FlowCatalog::Open(project.path().toStdString()), [&] { read = true; });
    while (!read) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    tov::FlowRunView run;
    run.run_id = "run-1";
    run.project = project.path().toStdString();
    run.flow_path = "flows/gallery.brelkflow";
    run.state = "paused";
    run.paused_node_id = "build";
    run.breakpoints = {"build"};
    run.nodes = {Snapshot("source", "completed", 12), Snapshot("shape", "completed", 1250),
                 Snapshot("preview", "skipped", std::nullopt),
                 Snapshot("publish", "failed", 3400, "remote rejected the push"),
                 Snapshot("build", "paused", std::nullopt)};
    for (auto* node : tab.Canvas().Nodes().toVector())
        if (node->Id() == "build") tab.ToggleBreakpoint(node);
    tab.ApplyRun(&run);
    tab.SelectNodeById(options.value("select"));
    if (const QStringList view = options.value("view").split(','); view.size() == 3) {
        tab.Canvas().SetViewportLocation({view[0].toDouble(), view[1].toDouble()});
        tab.Canvas().SetViewportZoom(view[2].toDouble());
    }
    if (options.isSet("text")) tab.showYamlCommand()->execute();
    if (options.isSet("log")) tab.showLogPaneCommand()->execute();
    if (options.isSet("quick-add")) {
        tab.QuickAdd().Open({200, 400});
        tab.QuickAdd().SetSearchText(options.value("quick-add"));
    }
    qInfo().noquote() << "nodes" << tab.Canvas().Nodes().size() << "wires"
                      << tab.Canvas().Connections().size() << tab.Canvas().ParseError();

    theme::LocalOnlyNetworkFactory network(std::make_shared<theme::NetworkCounts>());
    QQmlEngine engine;
    theme::prepare(engine, network);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Brelk.FlowViews\nFlowPanel {}",
                      QUrl("qrc:/gallery.qml"));
    QQuickWindow window;
    window.resize(options.value("width").toInt(), options.value("height").toInt());
    window.setColor(QColor(0x0B, 0x0E, 0x14));
    QObject* object =
        component.createWithInitialProperties({{"model", QVariant::fromValue<QObject*>(&tab)}});
    if (!object) {
        qWarning().noquote() << component.errorString();
        return 1;
    }
    auto* panel = qobject_cast<QQuickItem*>(object);
    panel->setParentItem(window.contentItem());
    panel->setParent(&window);
    panel->setSize(window.size());
    QObject::connect(&window, &QQuickWindow::widthChanged, panel,
                     [&] { panel->setSize(window.size()); });
    QObject::connect(&window, &QQuickWindow::heightChanged, panel,
                     [&] { panel->setSize(window.size()); });
    window.show();
    if (options.isSet("grab")) {
        const QString file = options.value("grab");
        QTimer::singleShot(600, &window, [&] {
            window.grabWindow().save(file);
            QCoreApplication::quit();
        });
    }
    return app.exec();
}

// Tests of the text file view, offscreen, over real files: the editor shows the file, typing
// marks the tab, Ctrl+S saves, a change on disk asks for a second press and a file that cannot
// be opened shows why. Run one class by name: brelk-tov-textfile-views-tests ViewTest.
// With BRELK_SHOT=<file.png> the view of a modified tab in conflict is saved as a picture.

#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <filesystem>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>

#include "local_network.hpp"
#include "test_runner.hpp"
#include "text_file_draft_store.hpp"
#include "text_file_reader.hpp"
#include "text_file_tab_view_model.hpp"
#include "theme.hpp"

Q_IMPORT_QML_PLUGIN(Brelk_ThemePlugin)
Q_IMPORT_QML_PLUGIN(BrelkPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_NavigationPlugin)
Q_IMPORT_QML_PLUGIN(Brelk_TextFileViewsPlugin)

using namespace brelk;
using namespace brelk::desktop;
namespace fs = std::filesystem;

namespace {

void WriteFile(const QString& path, const QByteArray& bytes, long seconds) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

class ViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    theme::LocalOnlyNetworkFactory network_{std::make_shared<theme::NetworkCounts>()};
    QQmlEngine engine_;
    std::shared_ptr<const TextFileDraftStore> drafts_;

    struct Shown {
        std::unique_ptr<TextFileTabViewModel> Tab;
        std::unique_ptr<QQuickWindow> Window;
        QQuickItem* View = nullptr;
        QObject* Find(const char* name) const { return View->findChild<QObject*>(name); }
    };

    std::optional<Shown> Show(const QString& path) {
        Shown shown;
        shown.Tab = std::make_unique<TextFileTabViewModel>(path.toStdString(), nullptr, drafts_);
        QQmlComponent component(&engine_);
        component.setData("import Brelk.TextFileViews\nTextFileView {}", QUrl("qrc:/test.qml"));
        auto* object = component.createWithInitialProperties({{"model", QVariant::fromValue(shown.Tab.get())}});
        shown.View = qobject_cast<QQuickItem*>(object);
        if (!shown.View) {
            qWarning().noquote() << component.errorString();
            return std::nullopt;
        }
        shown.Window = std::make_unique<QQuickWindow>();
        shown.Window->resize(800, 400);
        shown.View->setParentItem(shown.Window->contentItem());
        shown.View->setParent(shown.Window.get());
        shown.View->setSize(QSizeF(800, 400));
        shown.Window->show();
        if (!QTest::qWaitForWindowExposed(shown.Window.get())) return std::nullopt;
        return shown;
    }

  private slots:
    void initTestCase() {
        theme::prepare(engine_, network_);
        drafts_ = std::make_shared<const TextFileDraftStore>(fs::path(dir_.path().toStdString()) / "drafts");
    }

    void EditAndSaveWithCtrlS() {
        const QString path = dir_.filePath("main.cpp");
        WriteFile(path, "int main() {\r\n    return 0;\r\n}\r\n", 1'600'000'000);
        auto shown = Show(path);
        QVERIFY(shown);
        QObject* editor = shown->Find("TextFileEditor");
        QVERIFY(editor);
        // The editor keeps "\n" only; the file's "\r\n" come back when the text goes to the tab.
        QTRY_COMPARE(editor->property("text").toString(), QStringLiteral("int main() {\n    return 0;\n}\n"));
        QVERIFY(!shown->Tab->isModified());
        editor->setProperty("text", QStringLiteral("int main() {\n    return 1;\n}\n"));
        QCOMPARE(shown->Tab->titleText(), QString::fromUtf8("\xe2\x97\x8f main.cpp"));
        qobject_cast<QQuickItem*>(editor)->forceActiveFocus();
        QTest::keyClick(shown->Window.get(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(shown->Window.get(), Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE(ReadFile(path), QByteArray("int main() {\r\n    return 1;\r\n}\r\n"));
        QCOMPARE(shown->Tab->titleText(), QStringLiteral("main.cpp"));
    }

    void ConflictAsksForASecondSave() {
        const QString path = dir_.filePath("notes.txt");
        WriteFile(path, "one\ntwo\nthree\n", 1'600'000'000);
        auto shown = Show(path);
        QVERIFY(shown);
        QObject* editor = shown->Find("TextFileEditor");
        QObject* status = shown->Find("SaveStatus");
        QTRY_COMPARE(editor->property("text").toString(), QStringLiteral("one\ntwo\nthree\n"));
        editor->setProperty("text", QStringLiteral("one\ntwo\nthree\nfour\n"));
        WriteFile(path, "changed elsewhere\n", 1'700'000'000);
        QMetaObject::invokeMethod(shown->View, "save");
        QTRY_COMPARE(status->property("text").toString(),
                     QStringLiteral("The file changed on disk since it was opened. Reload to read it again, or "
                                    "press Save again to overwrite it."));
        QCOMPARE(ReadFile(path), QByteArray("changed elsewhere\n"));
        if (const QByteArray shot = qgetenv("BRELK_SHOT"); !shot.isEmpty())
            QVERIFY(shown->Window->grabWindow().save(QString::fromLocal8Bit(shot)));
        QMetaObject::invokeMethod(shown->View, "save");
        QTRY_COMPARE(ReadFile(path), QByteArray("one\ntwo\nthree\nfour\n"));
        QTRY_COMPARE(status->property("text").toString(), QString());
    }

    void ReloadOverEditsAsksFirst() {
        const QString path = dir_.filePath("r.txt");
        WriteFile(path, "disk\n", 1'600'000'000);
        auto shown = Show(path);
        QVERIFY(shown);
        QObject* editor = shown->Find("TextFileEditor");
        QObject* status = shown->Find("SaveStatus");
        QObject* controller = shown->View->property("controller").value<QObject*>();
        QTRY_COMPARE(editor->property("text").toString(), QStringLiteral("disk\n"));
        editor->setProperty("text", QStringLiteral("edited\n"));
        QMetaObject::invokeMethod(controller, "reload");
        QTRY_COMPARE(status->property("text").toString(),
                     QStringLiteral("The editor has unsaved changes. Press Reload again to discard them."));
        QMetaObject::invokeMethod(controller, "reload");
        QTRY_COMPARE(editor->property("text").toString(), QStringLiteral("disk\n"));
        QCOMPARE(editor->property("cursorPosition").toInt(), 0);
        QVERIFY(!shown->Tab->isModified());
    }

    void UnreadableFileShowsWhy() {
        const QString path = dir_.filePath("big.log");
        WriteFile(path, QByteArray(TextFileReader::MaxBytes + 1, 'x'), 1'600'000'000);
        auto shown = Show(path);
        QVERIFY(shown);
        QObject* failure = shown->Find("OpenFailure");
        QTRY_COMPARE(failure->property("text").toString(), QStringLiteral("Could not open file: File exceeds 4 MiB."));
        QVERIFY(failure->property("visible").toBool());
        QVERIFY(!shown->Find("TextFileEditor")->property("visible").toBool() ||
                !shown->Tab->isLoaded());
    }

    void LeavingKeepsTheDraft() {
        const QString path = dir_.filePath("d.txt");
        WriteFile(path, "base\n", 1'600'000'000);
        {
            auto shown = Show(path);
            QVERIFY(shown);
            QObject* editor = shown->Find("TextFileEditor");
            QTRY_COMPARE(editor->property("text").toString(), QStringLiteral("base\n"));
            editor->setProperty("text", QStringLiteral("unsaved\n"));
            shown->View->setProperty("model", QVariant::fromValue<TextFileTabViewModel*>(nullptr));
            QCOMPARE(drafts_->Load(path)->Text, QStringLiteral("unsaved\n"));
        }
        auto again = Show(path);
        QVERIFY(again);
        QTRY_COMPARE(again->Find("TextFileEditor")->property("text").toString(), QStringLiteral("unsaved\n"));
        QVERIFY(again->Tab->isModified());
    }
};

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    theme::install(app);
    TestRunner tests(argc, argv);
    tests.Run<ViewTest>();
    return tests.Failures();
}

#include "views_tests.moc"

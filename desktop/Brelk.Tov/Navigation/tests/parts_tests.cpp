// Tests of the shared pieces of file tabs and views: the image decoder and tabs, the
// auto-dismiss timer, file actions, diff totals, clipboard copies, tab dragging and the
// adaptive split.

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QWindow>
#include <csignal>
#include <fstream>
#include <sstream>

#include "adaptive_split_layout.hpp"
#include "auto_dismiss_timer.hpp"
#include "clipboard_text.hpp"
#include "desktop_file_actions.hpp"
#include "diff_line_totals.hpp"
#include "draft_journal.hpp"
#include "file_tab_view_model.hpp"
#include "image_preview.hpp"
#include "property_changes.hpp"
#include "tab_drag.hpp"
#include "tab_view_model.hpp"
#include "test_runner.hpp"

namespace navigation_tests {

using namespace brelk;
using namespace brelk::desktop;
using namespace std::chrono_literals;

namespace {

// A picture of the given size in the given format, cheap to make at any size.
QByteArray picture(int width, int height, const char* format = "png") {
    // Format_Mono stores one bit a pixel, so even the 8001 by 4000 picture needs only about 4 MB
    // before it is compressed.
    QImage image(width, height, QImage::Format_Mono);
    image.fill(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A picture that cannot be written ends the whole program, because every check built on its
    // bytes would be meaningless.
    if (!writer.write(image))
        qFatal("cannot write a %s picture: %s", format, qPrintable(writer.errorString()));
    return bytes;
}

// The bytes come by value because QBuffer needs an array it may modify; the buffer and the copy
// last only for this call. No file name is passed, so the decoder has nothing but the content to
// go by.
Result<QImage> decode(QByteArray bytes, int side = ImagePreview::kTabSide) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return ImagePreview::Decode(buffer, side);
}

// Success gives an empty string, so comparing with an expected error text also fails when the
// decode unexpectedly succeeds.
QString message(const Result<QImage>& result) {
    return result ? QString() : QString::fromStdString(result.error().message);
}

// A delay that ends when the test says so.
struct ManualDelays {
    // The list and the stop function share each delay through a shared_ptr, so stopping still
    // works after the vector has grown and moved its elements.
    struct Delay {
        std::chrono::milliseconds length;
        std::function<void()> elapsed;
        bool stopped = false;
    };
    // Delays stay here in the order they were started, even when stopped or ended. The size
    // therefore counts every start, and index 1 is the second one.
    std::vector<std::shared_ptr<Delay>> started;

    // The returned function holds a pointer to this object, so the object must outlive each timer
    // that uses it. The tests declare it before their timers for that reason.
    AutoDismissTimer::DelayFunction function() {
        return [this](std::chrono::milliseconds length, std::function<void()> elapsed) {
            auto delay = std::make_shared<Delay>(Delay{length, std::move(elapsed)});
            started.push_back(delay);
            // Stopping only sets a flag and leaves the callback in place. A test can thus still
            // call elapsed directly to act out a delay that ends after it was stopped.
            return [delay] { delay->stopped = true; };
        };
    }
    // Ends a delay as a real timer would: a stopped one never calls back.
    void end(std::size_t i) {
        if (!started.at(i)->stopped) started.at(i)->elapsed();
    }
};

// Notes every request and answers with the preset flags, so a test chooses whether the system
// succeeds without opening anything on the desktop.
struct FakeLauncher : IDesktopLauncher {
    bool opens = true;
    bool shows = true;
    std::vector<QUrl> opened;
    std::vector<QUrl> shown;
    bool Open(const QUrl& url) override {
        opened.push_back(url);
        return opens;
    }
    // The answer is given before this returns, which lets the tests check the result on the very
    // next line.
    void ShowItem(const QUrl& file, std::function<void(bool)> done) override {
        shown.push_back(file);
        done(shows);
    }
};

// As with message above, an empty string means success.
QString status_text(const Status& s) {
    return s ? QString() : QString::fromStdString(s.error().message);
}

}  // namespace

// An object holding another, with a value that announces even when it stays.
class Holder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* inner READ inner WRITE setInner NOTIFY innerChanged)
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)

  public:
    QObject* inner() const { return inner_; }
    // The held object is not owned, and there is no check for an equal value: each call announces,
    // also when null is set.
    void setInner(QObject* inner) {
        inner_ = inner;
        emit innerChanged();
    }
    int value() const { return value_; }
    // Announces without comparing. combinedStreamsSkipUnchangedParts needs this to send a
    // notification that carries no change.
    void setValue(int value) {
        value_ = value;
        emit valueChanged();
    }

  signals:
    void innerChanged();
    void valueChanged();

  private:
    QObject* inner_ = nullptr;
    int value_ = 0;
};

class PropertyStreamTest : public QObject {
    Q_OBJECT
  private slots:
    // The current value arrives as soon as the observer is attached, which is why "A" is seen
    // although the title was set before.
    void givesTheValueThenEveryChange() {
        TabViewModel tab({"session", "1"}, "A");
        QStringList seen;
        PropertySubscription sub = PropertyChanges::Observe(
            &tab, "title", [&](const QVariant& v) { seen << v.toString(); });
        QVERIFY(sub);
        tab.setTitle("B");
        QCOMPARE(seen, (QStringList{"A", "B"}));
        // After the reset the title still changes to "C", but the list stays at two entries.
        sub.Reset();
        tab.setTitle("C");
        QCOMPARE(seen.size(), 2);
        // A subscription that could not be made tests as false. That holds for an unknown name and
        // for a property that never announces a change.
        QVERIFY(!PropertyChanges::Observe(&tab, "noSuchProperty", [](const QVariant&) {}));
        QVERIFY(!PropertyChanges::Observe(&tab, "keyKind", [](const QVariant&) {}));  // constant
    }

    // The observer of "inner.title" has to move its inner connection whenever the holder changes
    // its object, and to report an invalid value while there is none. The first "-" comes from the
    // empty holder at the start, the last from setting null.
    void aPathFollowsTheHeldObject() {
        Holder holder;
        TabViewModel one({"session", "1"}, "One"), two({"session", "2"}, "Two");
        QStringList seen;
        auto sub = PropertyChanges::Observe(&holder, "inner.title", [&](const QVariant& v) {
            seen << (v.isValid() ? v.toString() : "-");
        });
        holder.setInner(&one);
        one.setTitle("One'");
        holder.setInner(&two);
        // The first tab is no longer held here, so this title must not show up in the list.
        one.setTitle("One''");
        two.setTitle("Two'");
        holder.setInner(nullptr);
        QCOMPARE(seen, (QStringList{"-", "One", "One'", "Two", "Two'", "-"}));
    }

    // The callback gets both current values at once, whichever side changed. It runs once at the
    // start with 0 and "A", then once for each real change, giving 0A, 1A and 1B.
    void combinedStreamsSkipUnchangedParts() {
        Holder holder;
        TabViewModel tab({"session", "1"}, "A");
        QStringList seen;
        auto sub = PropertyChanges::Combine(&holder, "value", &tab, "title",
                                            [&](const QVariant& v, const QVariant& t) {
                                                seen << QString::number(v.toInt()) + t.toString();
                                            });
        QVERIFY(sub);
        holder.setValue(0);  // announced, unchanged
        holder.setValue(1);
        tab.setTitle("B");
        QCOMPARE(seen, (QStringList{"0A", "1A", "1B"}));
        // One property that cannot be observed is enough to make the whole combination fail, even
        // though the other side is valid.
        QVERIFY(!PropertyChanges::Combine(&holder, "value", &tab, "nothing",
                                          [](const QVariant&, const QVariant&) {}));
    }
};

class ImageTest : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test runs supportedPaths once for each row. The rows show that case does not matter, and
    // that the name needs a real extension: "/p/png" merely ends in the right letters.
    void supportedPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("image");
        QTest::newRow("png") << "/p/a.png" << true;
        QTest::newRow("upper JPG") << "/p/photo.JPG" << true;
        QTest::newRow("mixed Jpeg") << "/p/a.Jpeg" << true;
        QTest::newRow("gif") << "/p/icon.gif" << false;
        QTest::newRow("webp") << "/p/a.webp" << false;
        QTest::newRow("bmp") << "/p/a.bmp" << false;
        QTest::newRow("no extension") << "/p/png" << false;
    }
    void supportedPaths() {
        QFETCH(QString, path);
        QFETCH(bool, image);
        QCOMPARE(ImagePreview::SupportsPath(path.toStdString()), image);
    }

    // The longer side is brought down to 2560 and the other follows in proportion: 4000 by 3000 is
    // scaled by 0.64, which gives 2560 by 1920. Smaller pictures are not enlarged. 8000 by 4000 is
    // exactly 32,000,000 pixels and still within the limit.
    void scaledSizes_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("decoded");
        QTest::newRow("landscape") << 4000 << 3000 << QSize(2560, 1920);
        QTest::newRow("portrait") << 3000 << 4000 << QSize(1920, 2560);
        QTest::newRow("square") << 3000 << 3000 << QSize(2560, 2560);
        QTest::newRow("small") << 1000 << 800 << QSize(1000, 800);
        QTest::newRow("32 megapixels") << 8000 << 4000 << QSize(2560, 1280);
    }
    void scaledSizes() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, decoded);
        const Result<QImage> image = decode(picture(width, height));
        QVERIFY2(image, qPrintable(message(image)));
        QCOMPARE(image->size(), decoded);
    }

    // A BMP is a real picture, yet it gets the same message as plain text and as no bytes at all:
    // whatever is not an accepted format counts as not recognized.
    void formatComesFromTheContent() {
        const Result<QImage> jpeg = decode(picture(640, 480, "jpeg"));
        QVERIFY2(jpeg, qPrintable(message(jpeg)));
        QCOMPARE(jpeg->size(), QSize(640, 480));
        QCOMPARE(message(decode(picture(64, 64, "bmp"))), QString("Image format not recognized."));
        QCOMPARE(message(decode(QByteArray("not a picture at all"))),
                 QString("Image format not recognized."));
        QCOMPARE(message(decode(QByteArray())), QString("Image format not recognized."));
    }

    void limitsComeBeforeDecoding() {
        // 8001 by 4000 is 32,004,000 pixels, just 4,000 over the limit that the 8000 by 4000 row
        // above still meets.
        QCOMPARE(message(decode(picture(8001, 4000))),
                 QString("The image exceeds 32 megapixels. Attach a cropped image."));
        QByteArray bytes = picture(10, 10);
        // Growing the array leaves the small PNG at the front and puts filler after it, so the
        // size limit can be tested without a truly large picture.
        bytes.resize(ImagePreview::kMaxBytes);
        // Exactly 32 MiB passes the size test and decodes (trailing bytes are ignored).
        QVERIFY2(decode(bytes), qPrintable(message(decode(bytes))));
        // One byte more crosses the limit. The same picture that decoded a moment ago is now
        // refused for its size alone.
        bytes.append('\0');
        QCOMPARE(message(decode(bytes)), QString("Choose an image up to 32 MiB."));
        QCOMPARE(decode(bytes).error().kind, ErrorKind::Parse);
    }

    void fileTabs() {
        // The logger writes into this stream, so the test can read back what the tabs report.
        std::ostringstream lines;
        auto log = std::make_shared<spdlog::logger>(
            "test", std::make_shared<spdlog::sinks::ostream_sink_mt>(lines));
        // The pattern keeps the bare message, without time or level, so the expected lines can be
        // compared as fixed text.
        log->set_pattern("%v");
        QTemporaryDir dir;
        const QString path = dir.filePath("logo.png");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(picture(4000, 3000));
        // Closing writes out what QFile still buffers; the tab opens the file by its path and
        // would otherwise find it incomplete.
        file.close();
        ImageFileTabViewModel tab(path.toStdString(), log);
        QCOMPARE(tab.title(), QString("logo.png"));
        QCOMPARE(tab.tip(), path);
        // The key is made of the kind and the full path, while the title is the file name alone.
        QCOMPARE(tab.key(), (TabKey{"file", path.toStdString()}));

        std::optional<Result<QImage>> read;
        // The read is tied to this object: its result is delivered only while the object lives, as
        // the next test shows.
        QObject view;
        tab.ReadAsync(&view, [&](Result<QImage> image) { read = std::move(image); });
        // The macro keeps the event loop running while it waits, so a result handed back through
        // the loop can arrive.
        QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 10000);
        QVERIFY(*read);
        // The picture is 4000 wide on disk, so 2560 shows that the tab decodes at the reduced
        // size.
        QCOMPARE((*read)->width(), 2560);

        // This file is never created. A missing file must give NotFound rather than the Parse
        // error of unreadable content.
        ImageFileTabViewModel missing(dir.filePath("gone.png").toStdString(), log);
        const Result<QImage> none = ImageFileTabViewModel::Read(missing.filePath());
        QVERIFY(!none);
        QCOMPARE(none.error().kind, ErrorKind::NotFound);
        missing.ReportOpenFailure(none.error());
        missing.ReportOpenFailure(Error::parse("Image format not recognized."));
        missing.ReportSaveFailure(Error::io("Permission denied"));
        // Each report is one line with the path, the kind of error, a zero HRESULT and the
        // message. An error without words of its own shows the name of its kind, as the NotFound
        // line does.
        const QString text = QString::fromStdString(lines.str());
        const QString gone = missing.filePath();
        QVERIFY2(text.contains("TOV file preview failed for " + gone +
                               " (brelk::ErrorKind::NotFound, HRESULT 00000000): NotFound\n"),
                 qPrintable(text));
        QVERIFY2(
            text.contains(
                "TOV file preview failed for " + gone +
                " (brelk::ErrorKind::Parse, HRESULT 00000000): Image format not recognized.\n"),
            qPrintable(text));
        QVERIFY2(text.contains("TOV file save failed for " + gone +
                               " (brelk::ErrorKind::Io, HRESULT 00000000): Permission denied\n"),
                 qPrintable(text));
    }

    void aReadForAViewThatIsGoneIsDropped() {
        QTemporaryDir dir;
        ImageFileTabViewModel tab(dir.filePath("a.png").toStdString(), nullptr);
        bool called = false;
        {
            // The view is destroyed at the end of this block, possibly while the read is still
            // running. The flag and the tab live on, so a stray callback could be noticed.
            QObject view;
            tab.ReadAsync(&view, [&](Result<QImage>) { called = true; });
        }
        // Both waits are needed before the flag means anything: the first lets pool work finish,
        // the second delivers whatever that work posted to this thread.
        QThreadPool::globalInstance()->waitForDone(10000);
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }
};

class TimerTest : public QObject {
    Q_OBJECT
  private slots:
    // Only the latest callback may run. Replacing stops the first delay, and the timer must also
    // ignore that delay if it calls back regardless, since a delay may already be ending when it
    // is stopped.
    void aSecondScheduleReplacesTheFirst() {
        ManualDelays delays;
        AutoDismissTimer timer(6s, delays.function());
        std::vector<int> fired;
        timer.Schedule([&] { fired.push_back(1); });
        timer.Schedule([&] { fired.push_back(2); });
        QCOMPARE(delays.started.size(), std::size_t(2));
        QCOMPARE(delays.started[1]->length, std::chrono::milliseconds(6s));
        QVERIFY(delays.started[0]->stopped);
        // Even a replaced delay that ends anyway never fires.
        delays.started[0]->elapsed();
        QVERIFY(fired.empty());
        delays.end(1);
        QCOMPARE(fired, std::vector<int>{2});
        // Once it has fired, the timer is idle again, with nothing left pending.
        QVERIFY(!timer.IsCounting());
    }

    // Pausing stops the running delay but keeps its callback. Resuming starts a new delay of the
    // full 6 seconds, not of the time that was left.
    void pauseAndResumeRunTheFullDelay() {
        ManualDelays delays;
        AutoDismissTimer timer(6s, delays.function());
        int fired = 0;
        timer.Schedule([&] { ++fired; });
        timer.Pause();
        QVERIFY(timer.IsPaused());
        QVERIFY(delays.started[0]->stopped);
        timer.Resume();
        QCOMPARE(delays.started.size(), std::size_t(2));
        QCOMPARE(delays.started[1]->length, std::chrono::milliseconds(6s));
        delays.end(1);
        QCOMPARE(fired, 1);

        // Scheduling while paused stores the callback without counting.
        timer.Pause();
        // This adds 10 where the first callback added 1, so the final 11 shows that each ran
        // exactly once.
        timer.Schedule([&] { fired += 10; });
        QCOMPARE(delays.started.size(), std::size_t(2));
        timer.Resume();
        QCOMPARE(delays.started.size(), std::size_t(3));
        delays.end(2);
        QCOMPARE(fired, 11);
        // Resuming with nothing pending starts nothing.
        timer.Pause();
        timer.Resume();
        QCOMPARE(delays.started.size(), std::size_t(3));
    }

    // The count of started delays stays at 2 to the end: one for the schedule before Cancel and
    // one for the schedule before Dispose.
    void cancelDisposeAndZeroDelayNeverFire() {
        ManualDelays delays;
        int fired = 0;
        {
            AutoDismissTimer timer(6s, delays.function());
            timer.Schedule([&] { ++fired; });
            timer.Cancel();
            delays.end(0);
            timer.Schedule([&] { ++fired; });
            timer.Dispose();
            delays.end(1);
            // After Dispose neither scheduling nor resuming has any effect; a third started delay
            // would show otherwise.
            timer.Schedule([&] { ++fired; });
            timer.Resume();
            QCOMPARE(delays.started.size(), std::size_t(2));
        }
        // A delay of zero means no dismissal at all. The callback is neither run at once nor
        // handed to the delay function.
        AutoDismissTimer zero(0ms, delays.function());
        zero.Schedule([&] { ++fired; });
        QCOMPARE(delays.started.size(), std::size_t(2));
        QCOMPARE(fired, 0);
    }

    // The callback schedules from inside its own firing, so the timer must not clear its state
    // after the call, or the new countdown would be lost.
    void aCallbackMayScheduleAgain() {
        ManualDelays delays;
        AutoDismissTimer timer(1s, delays.function());
        int fired = 0;
        // The function refers to itself by reference and therefore needs a named std::function
        // that outlives both firings.
        std::function<void()> again = [&] {
            if (++fired < 2) timer.Schedule(again);
        };
        timer.Schedule(again);
        delays.end(0);
        QVERIFY(timer.IsCounting());
        delays.end(1);
        QCOMPARE(fired, 2);
    }

    // The other tests end delays by hand; this one uses the built-in delay and needs a running
    // event loop, which the waiting macro provides.
    void theQtDelayFires() {
        AutoDismissTimer timer(20ms);
        bool fired = false;
        timer.Schedule([&] { fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(fired, 5000);
        // This callback would turn the flag back to false, so the last check fails if the
        // cancelled countdown runs after all.
        timer.Schedule([&] { fired = false; });
        timer.Cancel();
        // A later countdown ends; the cancelled one, due before it, never did.
        AutoDismissTimer later(60ms);
        bool later_fired = false;
        later.Schedule([&] { later_fired = true; });
        QTRY_VERIFY_WITH_TIMEOUT(later_fired, 5000);
        QVERIFY(fired);
    }
};

class FileActionsTest : public QObject {
    Q_OBJECT
  private slots:
    void missingFilesFailFirst() {
        auto launcher = std::make_shared<FakeLauncher>();
        DesktopFileActions actions(launcher);
        QTemporaryDir dir;
        // The starting text matches no outcome, so a callback that is never called cannot pass for
        // a success, which is an empty string.
        QString result = "none";
        actions.RunAsync(dir.filePath("gone.txt").toStdString(),
                         [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString("File not found."));
        actions.RevealAsync(dir.filePath("gone.txt").toStdString(),
                            [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString("File not found."));
        // A folder is not a file.
        actions.RunAsync(dir.path().toStdString(), [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString("File not found."));
        actions.OpenDirectoryAsync(dir.filePath("gone").toStdString(),
                                   [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString("Project folder unavailable."));
        // Both lists are empty because the path is checked first; the system is never asked about
        // something that is not there.
        QVERIFY(launcher->opened.empty());
        QVERIFY(launcher->shown.empty());
    }

    void theSystemIsAsked() {
        auto launcher = std::make_shared<FakeLauncher>();
        DesktopFileActions actions(launcher);
        QTemporaryDir dir;
        const QString path = dir.filePath("notes.txt");
        // The temporary QFile creates an empty file and closes it at the end of the statement.
        QFile(path).open(QIODevice::WriteOnly);
        QString result = "none";
        actions.RunAsync(path.toStdString(), [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString());
        QCOMPARE(launcher->opened.back(), QUrl::fromLocalFile(path));
        launcher->opens = false;
        actions.RunAsync(path.toStdString(), [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString("The system could not launch the file."));
        actions.OpenDirectoryAsync(dir.path().toStdString(),
                                   [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString("Could not open the file\u2019s folder."));

        // Emptying the list lets the check below prove that revealing a file used ShowItem alone
        // and opened nothing.
        launcher->opened.clear();
        actions.RevealAsync(path.toStdString(), [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString());
        QCOMPARE(launcher->shown.back(), QUrl::fromLocalFile(path));
        QVERIFY(launcher->opened.empty());
        // Without a file manager the folder opens instead.
        launcher->shows = false;
        launcher->opens = true;
        actions.RevealAsync(path.toStdString(), [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString());
        QCOMPARE(launcher->opened.back(), QUrl::fromLocalFile(QDir(dir.path()).absolutePath()));
        // With both ways refused, the error is the one about the folder, since opening the folder
        // was the last thing tried.
        launcher->opens = false;
        actions.RevealAsync(path.toStdString(), [&](Status s) { result = status_text(s); });
        QCOMPARE(result, QString("Could not open the file\u2019s folder."));
    }
};

class SmallPartsTest : public QObject {
    Q_OBJECT
  private slots:
    // A change whose counts are unavailable is left out entirely, so its 99 is not added. The
    // other two give 10 + 2,000,000,000 added lines and 2 + 1 removed ones, and the leading 2
    // counts those two changes.
    void diffTotals() {
        QCOMPARE(DiffLineTotals::From({}), (DiffLineTotals{0, 0, 0}));
        std::vector<tov::FileChange> changes(3);
        changes[0].added = 10;
        changes[0].removed = 2;
        changes[1].added = 99;
        changes[1].counts_unavailable = true;
        changes[2].added = 2'000'000'000;
        changes[2].removed = 1;
        QCOMPARE(DiffLineTotals::From(changes), (DiffLineTotals{2, 2'000'000'010, 3}));
    }

    void clipboard() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        // A known text goes in first, so the refused copies can be shown to leave the clipboard as
        // it was.
        clipboard->setText("before");
        QWindow window;
        // Empty text is refused instead of wiping the clipboard, and so is a copy without a
        // window.
        QVERIFY(!ClipboardText::Copy(&window, QString()));
        QVERIFY(!ClipboardText::Copy(nullptr, "lost"));
        QCOMPARE(clipboard->text(), QString("before"));
        QVERIFY(ClipboardText::Copy(&window, "after"));
        QCOMPARE(clipboard->text(), QString("after"));
    }

    void dragging() {
        // Only the horizontal distance counts, in either direction: 4 is still a click, 5 is a
        // drag, and 30 straight down is not.
        QVERIFY(!TabDrag::IsDrag({10, 10}, {14, 10}));
        QVERIFY(TabDrag::IsDrag({10, 10}, {15, 10}));
        QVERIFY(TabDrag::IsDrag({10, 10}, {5, 10}));
        QVERIFY(!TabDrag::IsDrag({10, 10}, {10, 40}));
        // The third tab over the first lands before it; the first over the third after it.
        QCOMPARE(TabDrag::DropEdge(2, 0), QMargins(3, 0, 0, 0));
        QCOMPARE(TabDrag::DropEdge(0, 2), QMargins(0, 0, 3, 0));
        // An index of -1 stands for no dragged tab, which gives no edge at all.
        QCOMPARE(TabDrag::DropEdge(-1, 2), QMargins());
    }
};

class SplitTest : public QObject {
    Q_OBJECT
  private slots:
    void sideBySideWhileWide() {
        AdaptiveSplitLayout split;
        split.setSize(1000, 600);
        QVERIFY(!split.stacked());
        QCOMPARE(split.secondarySize(), 380.0);
        QCOMPARE(split.secondaryMinimum(), 280.0);
        // Of the width of 1000 the splitter takes 5 and the other side keeps 260, which leaves at
        // most 735.
        QCOMPARE(split.secondaryMaximum(), 735.0);
        QCOMPARE(split.splitterSize(), 5.0);
        // 740 is the smallest width that stays side by side; one less stacks the two parts.
        split.setSize(740, 600);
        QVERIFY(!split.stacked());
        split.setSize(739, 600);
        QVERIFY(split.stacked());
    }

    void firstStackingSharesTheHeight() {
        AdaptiveSplitLayout split;
        split.setSize(600, 800);
        QVERIFY(split.stacked());
        // Half of what the splitter leaves: (800 - 5) / 2 = 397.5. The maximum of 645 leaves 150
        // for the other part.
        QCOMPARE(split.secondarySize(), 397.5);
        QCOMPARE(split.secondaryMinimum(), 160.0);
        QCOMPARE(split.secondaryMaximum(), 645.0);

        AdaptiveSplitLayout low;
        // A height of 200 leaves 195, too little for the minimums of 160 and 150 together. Size,
        // minimum and maximum then all become half, 97.5, so there is nothing to drag.
        low.setSize(600, 200);
        QCOMPARE(low.secondarySize(), 97.5);
        QCOMPARE(low.secondaryMinimum(), 97.5);
        QCOMPARE(low.secondaryMaximum(), 97.5);
    }

    // A dragged width and a dragged height are kept apart. The 500 set side by side does not carry
    // over to stacking, which starts at its own 397.5, and the 300 set there does not replace the
    // 500.
    void draggedSizesAreRemembered() {
        AdaptiveSplitLayout split;
        QSignalSpy changed(&split, &AdaptiveSplitLayout::layoutChanged);
        split.setSize(1000, 800);
        split.dragSecondary(500);
        QCOMPARE(split.secondarySize(), 500.0);
        split.setSize(700, 800);
        QCOMPARE(split.secondarySize(), 397.5);
        split.dragSecondary(300);
        split.setSize(1000, 800);
        QCOMPARE(split.secondarySize(), 500.0);
        split.setSize(700, 800);
        QCOMPARE(split.secondarySize(), 300.0);
        // Hiding collapses the tracks; showing again restores the height.
        split.setSecondaryVisible(false);
        QCOMPARE(split.secondarySize(), 0.0);
        QCOMPARE(split.splitterSize(), 0.0);
        split.setSecondaryVisible(true);
        QCOMPARE(split.secondarySize(), 300.0);
        // Eight calls have changed the layout so far, and each must announce it at least once;
        // extra signals are allowed.
        QVERIFY(changed.size() >= 8);
        // Drags stay within the limits.
        split.dragSecondary(5000);
        // The drag to 5000 ends at the stacked maximum, 800 - 5 - 150 = 645.
        QCOMPARE(split.secondarySize(), 645.0);
    }

    // With no height yet the minimum of 160 is shown, but it must not be taken for the chosen
    // height: the first real height still gives the equal share.
    void stackingBeforeTheHeightIsKnown() {
        AdaptiveSplitLayout split;
        split.setSize(600, 0);
        QVERIFY(split.stacked());
        QCOMPARE(split.secondarySize(), 160.0);
        split.setSize(600, 800);
        QCOMPARE(split.secondarySize(), 397.5);
    }
};

class DraftJournalTest : public QObject {
    Q_OBJECT

    static std::filesystem::path Path(const QTemporaryDir& dir) {
        // No test creates the drafts folder, so the journal itself has to make it before the first
        // write.
        return std::filesystem::path(dir.path().toStdString()) / "drafts" / "A.journal";
    }

  private slots:
    // Each text of a row follows the one before; the journal replays to the last.
    void replaysEveryChange_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("typing") << QStringList{"h", "he", "hel", "hello"};
        QTest::newRow("deleting and retyping")
            << QStringList{"hello world", "hello worl", "hello", "hello there"};
        QTest::newRow("a change inside")
            << QStringList{"one two three", "one 2 three", "one 2 three\n  four"};
        QTest::newRow("the same text again") << QStringList{"a", "a", "ab"};
        QTest::newRow("emptied") << QStringList{"gone soon", ""};
        // Pairs that share their first unit: a change never splits one.
        QTest::newRow("surrogate pairs") << QStringList{
            QString::fromUtf8("x\U0001F600y"), QString::fromUtf8("x\U0001F601y"),
            QString::fromUtf8("x\U0001F601\U0001F602y"), QString::fromUtf8("\U0001F602y")};
    }
    // In the surrogate row U+1F600 and U+1F601 are D83D DE00 and D83D DE01 in UTF-16. A plain
    // comparison by units would find only the second half changed and record a lone half; the
    // change has to cover the whole pair.
    void replaysEveryChange() {
        QFETCH(QStringList, texts);
        QTemporaryDir dir;
        DraftJournal journal(Path(dir));
        QString before;
        for (const QString& text : texts) {
            // Each call passes the text before and after, and the journal works out the
            // difference, so the previous text must be exactly the one recorded last.
            journal.Record(before, text, 7);
            before = text;
        }
        const auto kept = DraftJournal::Replay(journal.Path());
        // In the "emptied" row this matters: an emptied draft still replays, as an empty text, and
        // is not the same as having no journal.
        QVERIFY(kept);
        QCOMPARE(kept->Text, texts.back());
        QCOMPARE(kept->Tag, 7);
    }

    void aLineCutShortIsLeftOut() {
        QTemporaryDir dir;
        DraftJournal journal(Path(dir));
        journal.Record("", "abc");
        journal.Record("abc", "abcd");
        {
            std::ofstream out(journal.Path(), std::ios::app | std::ios::binary);
            // The line stops in the middle of a key and has no line end, like a write that was
            // interrupted. The complete lines before it still count.
            out << "{\"at\":4,\"cut\":0,\"pu";
        }
        QCOMPARE(DraftJournal::Replay(journal.Path())->Text, QStringLiteral("abcd"));
        // A change that does not fit the text ends the replay there.
        {
            std::ofstream out(journal.Path(), std::ios::trunc | std::ios::binary);
            // The first line holds the whole text, the later ones a position, a length to cut and
            // a text to put in. Position 9 lies outside "ab". The last line would fit and give
            // "abc", so the result "ab" shows that the replay stops at the bad line and does not
            // skip it.
            out << "{\"text\":\"ab\",\"tag\":0}\n{\"at\":9,\"cut\":0,\"put\":\"x\"}\n{\"at\":2,"
                   "\"cut\":0,\"put\":\"c\"}\n";
        }
        QCOMPARE(DraftJournal::Replay(journal.Path())->Text, QStringLiteral("ab"));
        // No journal, or not one of ours: nothing.
        {
            std::ofstream out(journal.Path(), std::ios::trunc | std::ios::binary);
            out << "not json\n";
        }
        QVERIFY(!DraftJournal::Replay(journal.Path()));
        QVERIFY(!DraftJournal::Replay(Path(dir).replace_filename("none.journal")));
    }

    void clearingBeginsAgain() {
        QTemporaryDir dir;
        DraftJournal journal(Path(dir));
        journal.Record("", "first");
        // Clearing deletes the file, but the same journal object stays usable and creates it anew
        // on the next record.
        journal.Clear();
        QVERIFY(!std::filesystem::exists(journal.Path()));
        // The next change begins with the whole text, whatever came before.
        journal.Record("ignored", "second");
        QCOMPARE(DraftJournal::Replay(journal.Path())->Text, QStringLiteral("second"));
    }

    // A program killed 0, 50 or 200 ms after its last key: every key is in the journal.
    void keepsEveryKeyThroughAKill_data() {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("0 ms") << 0;
        QTest::newRow("50 ms") << 50;
        QTest::newRow("200 ms") << 200;
    }
    void keepsEveryKeyThroughAKill() {
        QFETCH(int, delayMs);
        QTemporaryDir dir;
        const std::filesystem::path path = Path(dir);
        const QString typed = QStringLiteral("half a thought, then the last key!");
        // The child reports through this pipe that its last key is recorded, so the delay is
        // counted from that moment and not from the fork.
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            DraftJournal journal(path);
            // Records one key at a time, from the empty text to the first letter and on to the
            // full sentence.
            for (qsizetype n = 1; n <= typed.size(); ++n)
                journal.Record(typed.first(n - 1), typed.first(n));
            (void)!::write(ready[1], "k", 1);
            // The child never leaves this loop, so the journal's destructor and the exit handlers
            // do not run. Whatever is found later was written by Record itself.
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char key = 0;
        // This blocks until the child has written. The parent has closed its own writing end, so
        // if the child dies early the read returns 0 and the test fails instead of hanging.
        QCOMPARE(::read(ready[0], &key, 1), 1);
        ::close(ready[0]);
        QTest::qSleep(delayMs);
        // SIGKILL cannot be caught or delayed, so the child gets no chance to write anything more.
        QCOMPARE(::kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting also makes sure the child is gone before its journal is read, and the next check
        // confirms that the signal ended it rather than an exit of its own.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status));
        const auto kept = DraftJournal::Replay(path);
        QVERIFY(kept);
        QCOMPARE(kept->Text, typed);
    }
};

// A test class runs only if it is listed here. The same class names stand in the list in
// navigation_tests_main.cpp, so a new class belongs in both places.
void run_parts_tests(TestRunner& tests) {
    tests.Run<DraftJournalTest>();
    tests.Run<ImageTest>();
    tests.Run<TimerTest>();
    tests.Run<FileActionsTest>();
    tests.Run<SmallPartsTest>();
    tests.Run<SplitTest>();
    tests.Run<PropertyStreamTest>();
}

}  // namespace navigation_tests

#include "parts_tests.moc"

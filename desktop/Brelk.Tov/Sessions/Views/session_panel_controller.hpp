#pragma once

// What the session panel's markup cannot bind: the panel's size classes, the composer's keys,
// pasting and picking files, removing an attachment, editing a queued message, the pickers'
// choices, and where the feed's viewport goes while rows arrive (following the end, or holding
// the reader's place). The panel makes one and feeds it its sizes, the reader's scrolling and
// the view model it shows; the controller answers with signals the panel turns into scrolling.
//
//     SessionPanelController { id: controller; panelWidth: panel.width; panelHeight: panel.height }
//     Keys.onPressed: (event) => event.accepted = controller.inputKey(event.key, event.modifiers,
//     input) controller.bind(panel.viewModel)
//
// A reveal asked for by the view model runs after the pending layout pass, and only the newest
// of the current binding runs. Interface thread only; a missing view model, window or clipboard
// makes every handler do nothing.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <optional>

#include "session_panel_rules.hpp"
#include "session_tab_view_model.hpp"

namespace brelk::desktop {

class SessionPanelController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        brelk::desktop::SessionTabViewModel* viewModel READ viewModel NOTIFY viewModelChanged FINAL)
    Q_PROPERTY(double panelWidth READ panelWidth WRITE setPanelWidth NOTIFY sizeChanged FINAL)
    Q_PROPERTY(double panelHeight READ panelHeight WRITE setPanelHeight NOTIFY sizeChanged FINAL)
    Q_PROPERTY(
        double feedHostHeight READ feedHostHeight WRITE setFeedHostHeight NOTIFY sizeChanged FINAL)
    Q_PROPERTY(bool compact READ compact NOTIFY sizeClassesChanged FINAL)
    Q_PROPERTY(bool ultraCompact READ ultraCompact NOTIFY sizeClassesChanged FINAL)
    Q_PROPERTY(bool isShort READ isShort NOTIFY sizeClassesChanged FINAL)
    Q_PROPERTY(bool veryShort READ veryShort NOTIFY sizeClassesChanged FINAL)
    Q_PROPERTY(bool feedTooShort READ feedTooShort NOTIFY sizeClassesChanged FINAL)
    Q_PROPERTY(QStringList sizeClasses READ sizeClasses NOTIFY sizeClassesChanged FINAL)
    Q_PROPERTY(bool scrollBarDrag READ scrollBarDrag NOTIFY scrollBarDragChanged FINAL)

  public:
    explicit SessionPanelController(QObject* parent = nullptr);
    ~SessionPanelController() override;

    SessionTabViewModel* viewModel() const { return view_model_; }
    double panelWidth() const noexcept { return width_; }
    void setPanelWidth(double width);
    double panelHeight() const noexcept { return height_; }
    void setPanelHeight(double height);
    double feedHostHeight() const noexcept { return feed_host_height_; }
    void setFeedHostHeight(double height);
    const PanelSizeClasses& SizeClasses() const noexcept { return classes_; }
    bool compact() const noexcept { return classes_.Compact; }
    bool ultraCompact() const noexcept { return classes_.UltraCompact; }
    bool isShort() const noexcept { return classes_.Short; }
    bool veryShort() const noexcept { return classes_.VeryShort; }
    bool feedTooShort() const noexcept { return classes_.FeedTooShort; }
    QStringList sizeClasses() const { return classes_.Names(); }
    bool scrollBarDrag() const noexcept { return scroll_bar_drag_; }
    std::int32_t RevealGeneration() const noexcept { return reveal_generation_; }

    // ---- Binding ----------------------------------------------------------------------------
    // Switches to another view model (or none); the same one changes nothing. With `input`
    // the draft box takes the remembered selection, or the view model the box's; the feed is
    // revealed where the tab was left (its jump target, else its end while following).
    Q_INVOKABLE void bind(QObject* next, QQuickItem* input = nullptr);
    // Focuses the draft box and restores the remembered selection (the caret at the end when
    // none is remembered).
    Q_INVOKABLE void focusDraft(QQuickItem* input);
    // The view model asks for a row: revealed after the pending layout pass unless a newer
    // reveal or binding comes first.
    void Reveal(int row);

    // ---- Composer ---------------------------------------------------------------------------
    // A key pressed in the draft box, before the box handles it; true when it was used here.
    Q_INVOKABLE bool inputKey(int key, int modifiers, QQuickItem* input);
    // Ctrl+V: files on the clipboard are attached, else an image as "Snapshot.png"; false
    // when neither is there, so the box pastes the text itself.
    Q_INVOKABLE bool paste(QQuickItem* input);
    // Picked or dropped files, read one after the other; a folder stops the reading with
    // "You can attach files, not folders." (the files before it stay attached).
    Q_INVOKABLE void attachUrls(const QList<QUrl>& urls);
    // The files a file dialog chose (its selectedFiles), attached as picked files.
    Q_INVOKABLE void attachChosen(QObject* dialog);
    Q_INVOKABLE void removeFile(int index);
    // The edit button of a queued message's card: the editor, modal over the panel's window.
    Q_INVOKABLE void editPending(QObject* card, QQuickItem* from);
    // A tap on a command of the slash list, or Tab/Enter on the selected one (none).
    Q_INVOKABLE void completeCommand(const QVariant& command, QQuickItem* input);
    // The "/" button: shows every command (or closes the list), then focuses the draft.
    Q_INVOKABLE void browseCommands(QQuickItem* input);
    // The pickers' choices, forwarded to the view model when it offers them.
    Q_INVOKABLE void chooseOption(const QVariant& item);
    Q_INVOKABLE void chooseHook(const QVariant& option);
    Q_INVOKABLE void setPermissionMode(bool allowAlways);

    // ---- The feed's viewport ----------------------------------------------------------------
    // After the reader moved the viewport (a wheel turn, a navigation key, a scroll bar let go):
    // following starts again within 32 units of the end and stops above that.
    Q_INVOKABLE void adoptReaderPosition(double offset, double maxOffset);
    Q_INVOKABLE void scrollBarPressed();
    Q_INVOKABLE void scrollBarReleased(double offset, double maxOffset);
    // A section of the feed starts to open: its growth must not pull the viewport down.
    Q_INVOKABLE void feedExpanding();
    // The feed's offset, extent or viewport changed; while following, a change of extent or
    // viewport pins the viewport to the end (scrollToEnd).
    Q_INVOKABLE void scrolled(double offset, double maxOffset, double extent, double viewport);

  signals:
    void viewModelChanged();
    void sizeChanged();
    void sizeClassesChanged();
    void scrollBarDragChanged();
    // Scroll the feed so that the display item at this place comes into view.
    void revealIndex(int index);
    // Scroll the feed to its end.
    void scrollToEnd();

  private:
    void UpdateSizeClasses();
    void RestoreSelection(QQuickItem* input, bool adoptWhenNone);
    void AddStorageItems(std::shared_ptr<std::vector<QUrl>> urls, std::size_t next);
    void ReportError(const QString& message);
    bool Invoke(const char* signature, const char* method, const QVariant& argument);
    void ClearAboveBottom();

    QPointer<SessionTabViewModel> view_model_;
    QMetaObject::Connection reveal_connection_;
    std::int32_t reveal_generation_ = 0;
    bool scroll_bar_drag_ = false;
    double width_ = 0;
    double height_ = 0;
    double feed_host_height_ = 0;
    PanelSizeClasses classes_;
    std::optional<double> last_extent_;
    std::optional<double> last_viewport_;
};

// The panel's fixed rules for the markup.
class SessionViewRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

  public:
    explicit SessionViewRules(QObject* parent = nullptr) : QObject(parent) {}
    Q_INVOKABLE static double rightPaneWidth(double viewWidth) { return RightPaneWidth(viewWidth); }
};

}  // namespace brelk::desktop

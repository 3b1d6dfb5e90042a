#pragma once

// The terminal control: a painted cell grid over a TerminalScreen, fed by a connection's output
// (read on a thread of its own and taken here in chunks), sending keys, pastes and its size in
// cells back through the connection. Scrolls through 5000 lines of history, selects with the
// mouse and copies with Ctrl+Shift+C (pastes with Ctrl+Shift+V or Shift+Insert).
//
//     TerminalView { id: terminal; Accessible.description: terminal.visibleText }
//     view->Attach(connection);   // the screen starts again with what the stream delivers
//     view->Detach();             // stops reading; the connection is the caller's to dispose
//
// Interface thread only.

#include <QtQml/qqmlregistration.h>

#include <QQuickPaintedItem>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

#include "terminal_connection.hpp"
#include "terminal_output_reader.hpp"
#include "terminal_painter.hpp"
#include "terminal_screen.hpp"

namespace brelk::desktop {

class TerminalView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The lines in view, trailing empty ones left out: what a screen reader reads.
    Q_PROPERTY(QString visibleText READ visibleText NOTIFY visibleTextChanged FINAL)
    Q_PROPERTY(int columns READ columns NOTIFY sizeInCellsChanged FINAL)
    Q_PROPERTY(int rows READ rows NOTIFY sizeInCellsChanged FINAL)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged FINAL)
    Q_PROPERTY(bool attached READ attached NOTIFY attachedChanged FINAL)
    // Whether the attached stream has ended.
    Q_PROPERTY(bool ended READ ended NOTIFY endedChanged FINAL)

  public:
    explicit TerminalView(QQuickItem* parent = nullptr);
    ~TerminalView() override;

    QString visibleText() const { return visible_text_; }
    int columns() const { return screen_->Columns(); }
    int rows() const { return screen_->Rows(); }
    bool hasSelection() const { return selection_.has_value(); }
    bool attached() const { return connection_ != nullptr; }
    bool ended() const { return ended_; }

    void Attach(std::shared_ptr<ITerminalConnection> connection);
    void Detach();
    const TerminalScreen& Screen() const { return *screen_; }

    Q_INVOKABLE void copy();
    Q_INVOKABLE void paste();
    // Types text as keys would (for tests and tools).
    Q_INVOKABLE void typeText(const QString& text);

    void paint(QPainter* painter) override;

  signals:
    void visibleTextChanged();
    void sizeInCellsChanged();
    void selectionChanged();
    void attachedChanged();
    void endedChanged();

  protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void OutputReady();
    void Drain();
    void Changed();
    void RefreshVisibleText();
    void FitToSize();
    void Send(std::string_view bytes);
    void ScrollBy(int lines);
    void ScrollToBottom();
    TerminalPoint PointAt(QPointF position) const;
    std::size_t TopLine() const;
    void NewScreen();

    TerminalPainter painter_;
    std::unique_ptr<TerminalScreen> screen_;
    std::shared_ptr<ITerminalConnection> connection_;
    std::unique_ptr<TerminalOutputReader> reader_;
    // Output taken from the reader and not fed yet: the bytes of `pending_` from `pending_at_`.
    std::string pending_;
    std::size_t pending_at_ = 0;
    std::size_t scrolled_back_ = 0;  // lines above the bottom of the output
    std::optional<TerminalPoint> anchor_;
    std::optional<std::pair<TerminalPoint, TerminalPoint>> selection_;
    bool selecting_ = false;
    bool ended_ = false;
    bool drain_posted_ = false;  // a Drain waits in the event queue
    QString visible_text_;
    QTimer text_timer_;
    QTimer drain_timer_;  // a drain put off until next_drain_
    std::chrono::steady_clock::time_point next_drain_{};
};

}  // namespace brelk::desktop

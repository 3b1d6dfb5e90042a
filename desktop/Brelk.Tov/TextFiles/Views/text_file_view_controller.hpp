#pragma once

// What the text file view's markup cannot bind: loading the shown tab, the toolbar's save and
// reload with their status line, and handing the editor's text to the tab.
//
//     TextFileViewController { id: controller; tab: view.model }
//     onTextReady: (text, caret) => { editor.text = text; editor.cursorPosition = caret }
//
// A new tab (or a reset) ends the display before it: a late load result changes nothing, and
// the tab left behind keeps its draft.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

#include "text_file_tab_view_model.hpp"

namespace brelk::desktop {

class TextFileViewController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(brelk::desktop::TextFileTabViewModel* tab READ tab WRITE setTab NOTIFY tabChanged FINAL)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged FINAL)
    // The tab's title, which names the editor to assistive tools.
    Q_PROPERTY(QString title READ title NOTIFY titleChanged FINAL)
    Q_PROPERTY(QString failureText READ failureText NOTIFY failureTextChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged FINAL)

  public:
    explicit TextFileViewController(QObject* parent = nullptr) : QObject(parent) {}
    ~TextFileViewController() override;

    TextFileTabViewModel* tab() const { return tab_; }
    void setTab(TextFileTabViewModel* tab);
    QString statusText() const { return status_; }
    QString title() const { return tab_ ? tab_->title() : QString(); }
    QString failureText() const { return failure_; }
    bool busy() const noexcept { return busy_; }
    bool ready() const noexcept { return ready_; }

    // Shows the tab: loads it once, then hands its buffer and caret to the editor.
    Q_INVOKABLE void display();
    // Ends the display: the editor's last text goes to the tab, which keeps or drops its draft.
    Q_INVOKABLE void reset(const QString& text, int caret);
    Q_INVOKABLE void track(const QString& text, int caret);
    Q_INVOKABLE void save(const QString& text, int caret);
    Q_INVOKABLE void reload();

  signals:
    void tabChanged();
    void statusTextChanged();
    void titleChanged();
    void failureTextChanged();
    void busyChanged();
    void readyChanged();
    // The editor takes this text and puts its caret at the offset.
    void textReady(const QString& text, int caret);

  private:
    void SetStatus(const QString& text);
    void SetFailure(const QString& text);
    void SetBusy(bool busy);
    void SetReady(bool ready);
    void Leave();
    // The editor's text with the file's line endings: the editor keeps "\n" only.
    QString ToTab(const QString& text) const;
    void Hand(const QString& text, int caret);

    QPointer<TextFileTabViewModel> tab_;
    QString status_;
    QString failure_;
    bool busy_ = false;
    bool ready_ = false;
    bool crlf_ = false;
    // Counts displays; a load result of an earlier one is dropped.
    quint64 display_ = 0;
};

}  // namespace brelk::desktop

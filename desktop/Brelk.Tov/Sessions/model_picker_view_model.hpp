#pragma once

// What the model picker's popup shows while it is open: the session tab's model rows that
// match the search text, in the tab's order. A heading stays above its matching rows and
// goes when none of them matches; a query of blanks shows everything.
//
//     ModelPickerViewModel menu;
//     menu.setSession(tab);                 // the rows of the tab, following its changes
//     menu.setQuery(u"gpt"_s);
//     menu.Results();                       // the heading, then its rows with "gpt" in them
//
// A new session starts over with an empty query. Interface thread only.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <vector>

#include "model_menu_item.hpp"
#include "session_tab_view_model.hpp"

namespace brelk::desktop {

class ModelPickerViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(brelk::desktop::SessionTabViewModel* session READ session WRITE setSession NOTIFY
                   sessionChanged FINAL)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)
    Q_PROPERTY(QVariantList results READ resultsValue NOTIFY resultsChanged FINAL)
    Q_PROPERTY(int count READ count NOTIFY resultsChanged FINAL)

  public:
    explicit ModelPickerViewModel(QObject* parent = nullptr);
    explicit ModelPickerViewModel(SessionTabViewModel* session, QObject* parent = nullptr);
    ~ModelPickerViewModel() override;

    SessionTabViewModel* session() const { return session_.data(); }
    // Another session (or none) ends the current one's rows and clears the query.
    void setSession(SessionTabViewModel* session);
    const QString& query() const noexcept { return query_; }
    void setQuery(const QString& query);
    const std::vector<ModelMenuItem>& Results() const noexcept { return results_; }
    QVariantList resultsValue() const;
    int count() const noexcept { return static_cast<int>(results_.size()); }
    // The place of the first model row of the results; -1 when there is none.
    Q_INVOKABLE int firstModelRow() const;
    // The place of the session's current model among the results; -1 when it is not there.
    Q_INVOKABLE int currentRow() const;
    // Whether the row at that place is a model (not a heading); false off the results.
    Q_INVOKABLE bool isChoice(int index) const;
    // Sends the model row at that place to the session; a heading or another place sends nothing.
    Q_INVOKABLE void choose(int index);

  signals:
    void sessionChanged();
    void queryChanged();
    void resultsChanged();

  private:
    void ReadSource();
    void Filter();

    QPointer<SessionTabViewModel> session_;
    QMetaObject::Connection subscription_;
    std::vector<ModelMenuItem> source_;
    std::vector<ModelMenuItem> results_;
    QString query_;
};

}  // namespace brelk::desktop

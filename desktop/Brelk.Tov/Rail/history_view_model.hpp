#pragma once

// The session history tab: finds saved agent sessions of the current project
// (or of all projects) by text and opens one again. Typing searches 200 ms after
// the last change; a newer search cancels the one still running, so only the
// last query reaches the host.
//
//     HistoryViewModel history(search, open);
//     history.setQuery("flaky test");      // one "history" command 200 ms later
//     history.Search(false);               // the tab became active: at once, selection kept
//     history.OpenSelected();              // "restore" and the session's tab
//
// Interface thread only; the search and open operations answer on it.

#include <QAbstractListModel>
#include <QDateTime>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "brelk/common/cancellation.hpp"
#include "brelk/common/error.hpp"
#include "brelk/tov_contracts/command_reply.hpp"
#include "record_items.hpp"
#include "session_names.hpp"
#include "tab_view_model.hpp"

namespace brelk::desktop {

// One saved session as the history lists it.
class HistoryRow {
    Q_GADGET
    // The saved session itself; a plain store.
    Q_PROPERTY(brelk::desktop::SavedSessionItem session READ sessionItem WRITE setSessionItem FINAL)
    Q_PROPERTY(QString id READ id FINAL)
    Q_PROPERTY(QString project READ project FINAL)
    Q_PROPERTY(QString title READ title FINAL)
    // The title, and the session's mark when another listed session has the same title.
    Q_PROPERTY(QString name READ name FINAL)
    Q_PROPERTY(bool archived READ archived FINAL)
    Q_PROPERTY(QString preview READ preview FINAL)
    Q_PROPERTY(bool isSuccess READ IsSuccess FINAL)
    Q_PROPERTY(bool isWarning READ IsWarning FINAL)
    Q_PROPERTY(bool isError READ IsError FINAL)
    Q_PROPERTY(QString projectName READ ProjectName FINAL)
    Q_PROPERTY(QString dateLabel READ DateLabel FINAL)

  public:
    HistoryRow() = default;
    explicit HistoryRow(tov::SavedSession session, QString mark = {})
        : session_(std::move(session)), mark_(std::move(mark)) {}

    const tov::SavedSession& Session() const noexcept { return session_; }
    SavedSessionItem sessionItem() const { return {session_}; }
    void setSessionItem(const SavedSessionItem& session) { session_ = session.Session; }

    bool IsSuccess() const;
    bool IsWarning() const;
    bool IsError() const;
    // The last folder name of the session's project.
    QString ProjectName() const;
    // "Today, 2:05 PM", "Yesterday, 11:58 PM", else the short date and time (local calendar days).
    QString DateLabel() const { return DateLabelAt(QDateTime::currentDateTime()); }
    QString DateLabelAt(const QDateTime& now) const;

    friend bool operator==(const HistoryRow&, const HistoryRow&) = default;

  private:
    QString id() const { return QString::fromStdString(session_.id); }
    QString project() const { return QString::fromStdString(session_.project); }
    QString title() const { return QString::fromStdString(session_.title); }
    QString name() const { return mark_.isEmpty() ? title() : title() + u' ' + mark_; }
    bool archived() const { return session_.archived; }
    QString preview() const { return QString::fromStdString(session_.preview); }

    tov::SavedSession session_;
    QString mark_;
};

// Live rows first, then archived; newest activity first, undated last; then by id.
bool HistoryRowBefore(const HistoryRow& a, const HistoryRow& b);

class HistoryRowList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
  public:
    explicit HistoryRowList(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    std::size_t size() const noexcept { return rows_.size(); }
    const HistoryRow& at(std::size_t index) const { return rows_.at(index); }
    const std::vector<HistoryRow>& items() const { return rows_; }

    void Update(const std::vector<HistoryRow>& rows);
    void append(const HistoryRow& row);
    void replace(std::size_t index, const HistoryRow& row);
    void removeLast();

  signals:
    void countChanged();

  private:
    std::vector<HistoryRow> rows_;
};

class HistoryViewModel : public brelk::desktop::TabViewModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)
    Q_PROPERTY(
        bool allProjects READ allProjects WRITE setAllProjects NOTIFY allProjectsChanged FINAL)
    Q_PROPERTY(brelk::desktop::HistoryRowList* results READ results CONSTANT FINAL)
    Q_PROPERTY(
        QVariant selected READ selectedValue WRITE setSelectedValue NOTIFY selectedChanged FINAL)
    Q_PROPERTY(
        int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedChanged FINAL)
    Q_PROPERTY(QString status READ status WRITE SetStatus NOTIFY statusChanged FINAL)
    // True while the query is blank: the host then lists the archived sessions only.
    Q_PROPERTY(bool archivedOnly READ archivedOnly NOTIFY archivedOnlyChanged FINAL)

  public:
    using Reply = std::function<void(Result<tov::CommandReply>)>;
    // Sends "history" with the query and the scope; answers on this thread (a
    // cancellation through the token may answer with a Cancelled error).
    using SearchAction = std::function<void(const std::string& query, bool allProjects,
                                            const common::CancellationToken& token, Reply done)>;
    // Restores the saved session and opens its tab.
    using OpenAction =
        std::function<void(const tov::SavedSession& session, std::function<void(Status)> done)>;

    HistoryViewModel(SearchAction search, OpenAction open, QObject* parent = nullptr,
                     std::chrono::milliseconds debounce = std::chrono::milliseconds(200));
    ~HistoryViewModel() override;

    // Searches for the current query and scope; `debounce` (the user typed) waits
    // 200 ms first and selects the first row, otherwise the selected session stays
    // selected. `done` runs once the search finished or was superseded.
    void Search(bool debounce, std::function<void()> done = {});
    // Opens the selected row's session; `done` at once without a selection.
    void OpenSelected(std::function<void(Status)> done = {});
    Q_INVOKABLE void reload() { Search(false); }
    Q_INVOKABLE void openSelected() { OpenSelected(); }
    // Cancels the search in progress; nothing searches afterwards.
    void Dispose();

    QString query() const { return query_; }
    void setQuery(const QString& query);
    bool allProjects() const { return allProjects_; }
    void setAllProjects(bool value);
    HistoryRowList* results() const { return results_; }
    const std::optional<HistoryRow>& Selected() const noexcept { return selected_; }
    void SetSelected(std::optional<HistoryRow> row);
    QVariant selectedValue() const;
    void setSelectedValue(const QVariant& value);
    int selectedIndex() const;
    void setSelectedIndex(int index);
    QString status() const { return status_; }
    bool archivedOnly() const;
    // The sessions of the open project as (id, title): a listed session whose title one of them
    // shares carries its mark, as the rail shows it.
    void SetProjectSessions(std::vector<std::pair<std::string, std::string>> sessions);

  signals:
    void queryChanged();
    void allProjectsChanged();
    void selectedChanged();
    void statusChanged();
    void archivedOnlyChanged();

  private:
    SessionNames Names() const;
    // The cached sessions as rows, named and sorted, into `Results`; the rows.
    std::vector<HistoryRow> PublishRows();
    struct Pending {
        std::uint64_t id = 0;
        common::CancellationToken token;
        std::optional<std::string> keep;
        std::function<void()> done;
    };

    void Send(std::uint64_t id);
    void Finish(std::uint64_t id, Result<tov::CommandReply> reply);
    void SetStatus(const QString& status);

    SearchAction search_;
    OpenAction open_;
    HistoryRowList* results_;
    QString query_;
    bool allProjects_ = false;
    std::optional<HistoryRow> selected_;
    QString status_;
    std::map<std::string, tov::SavedSession> cache_;
    std::vector<std::pair<std::string, std::string>> project_sessions_;
    std::optional<Pending> pending_;
    std::uint64_t nextSearch_ = 0;
    QTimer debounce_;
    bool disposed_ = false;
};

}  // namespace brelk::desktop

Q_DECLARE_METATYPE(brelk::desktop::HistoryRow)

#pragma once

// The base of every tab of the main window: its key (fixed for its life), its title, the
// header texts that tab kinds compute, the state badge, the active flag and the tab status (the
// fault and the notice the tab shows over its content).
//
//     class FileTab : public TabViewModel {
//         QString tip() const override { return path_; }
//     };
//
// A kind that computes the lead, the title text, the indicator or the tip from state of its
// own announces them with the protected Announce... calls when that state changes. Interface
// thread only.

#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

#include "brelk/desktop/workspace_tabs.hpp"
#include "session_indicator.hpp"
#include "tab_status.hpp"

namespace brelk::desktop {

class TabViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString keyKind READ keyKind CONSTANT FINAL)
    Q_PROPERTY(QString keyId READ keyId CONSTANT FINAL)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged FINAL)
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged FINAL)
    Q_PROPERTY(QString titleLead READ titleLead NOTIFY titleLeadChanged FINAL)
    Q_PROPERTY(QString titleText READ titleText NOTIFY titleTextChanged FINAL)
    Q_PROPERTY(bool hasIndicator READ hasIndicator NOTIFY indicatorChanged FINAL)
    // "idle" when the tab has none.
    Q_PROPERTY(brelk::desktop::SessionIndicator indicator READ indicatorOrIdle NOTIFY
                   indicatorChanged FINAL)
    Q_PROPERTY(QString tip READ tip NOTIFY tipChanged FINAL)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY accessibleNameChanged FINAL)
    // Among open tabs that read the same (lead and title), this tab's place from 1 on, so that
    // they can be told apart; 0 while no other tab reads the same. The tab strip sets it.
    Q_PROPERTY(int titleNumber READ titleNumber NOTIFY titleNumberChanged FINAL)
    // What tells a session from others of the same title ("#3f2a", SessionNames); empty for
    // other tabs and for a session whose title no other session shares.
    Q_PROPERTY(QString titleMark READ titleMark NOTIFY titleMarkChanged FINAL)
    // The fault and the notice the tab shows over its content. Named apart from the `status`
    // texts some tabs have of their own.
    Q_PROPERTY(brelk::desktop::TabStatus* tabStatus READ tabStatus CONSTANT FINAL)

  public:
    explicit TabViewModel(TabKey key, QString title = {}, QObject* parent = nullptr);
    ~TabViewModel() override;

    const TabKey& key() const noexcept { return key_; }
    QString keyKind() const { return QString::fromStdString(key_.Kind); }
    QString keyId() const { return QString::fromStdString(key_.Id); }

    const QString& title() const noexcept { return title_; }
    // Announces the title and what follows it (lead, title text, accessible name, tip) on a change.
    void setTitle(const QString& title);
    bool isActive() const noexcept { return is_active_; }
    void setIsActive(bool active);

    // A short lead in front of the title; none by default.
    virtual QString titleLead() const { return {}; }
    // The title as the tab button shows it.
    virtual QString titleText() const { return title_; }
    // The tab's state badge; none by default.
    virtual std::optional<SessionIndicator> indicator() const { return std::nullopt; }
    // The tab button's tooltip; the accessible name by default.
    virtual QString tip() const { return accessibleName(); }
    // The title and its mark, with " · " and the indicator's label when there is an indicator.
    QString accessibleName() const;
    // The indicator for the views: whether there is one, and it or "idle".
    bool hasIndicator() const { return indicator().has_value(); }
    SessionIndicator indicatorOrIdle() const { return indicator().value_or(SessionIndicator()); }
    int titleNumber() const noexcept { return title_number_; }
    void SetTitleNumber(int number) {
        if (number == title_number_) return;
        title_number_ = number;
        emit titleNumberChanged();
    }

    const QString& titleMark() const noexcept { return title_mark_; }
    void SetTitleMark(const QString& mark);

    TabStatus* tabStatus() const noexcept { return tab_status_; }

  signals:
    void titleChanged();
    void isActiveChanged();
    void titleLeadChanged();
    void titleTextChanged();
    void indicatorChanged();
    void tipChanged();
    void accessibleNameChanged();
    void titleNumberChanged();
    void titleMarkChanged();

  protected:
    void AnnounceTitleLead() { emit titleLeadChanged(); }
    void AnnounceTitleText() { emit titleTextChanged(); }
    // The indicator and what follows it: the accessible name and the tip.
    void AnnounceIndicator();
    void AnnounceTip() { emit tipChanged(); }

  private:
    TabKey key_;
    QString title_;
    bool is_active_ = false;
    int title_number_ = 0;
    QString title_mark_;
    TabStatus* tab_status_;
};

}  // namespace brelk::desktop

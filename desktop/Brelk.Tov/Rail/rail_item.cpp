#include "rail_item.hpp"

#include <filesystem>

#include "brelk/desktop/tov_paths.hpp"
#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "rail_item_list.hpp"

namespace brelk::desktop {

namespace fs = std::filesystem;

namespace {

QString Text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

const QString kSeparator = QStringLiteral(" \u00B7 ");

}  // namespace

RailItem::RailItem(TabKey tab, QString title, std::optional<tov::Attention> attention)
    : tab_(std::move(tab)), title_(std::move(title)), attention_(std::move(attention)) {}

RailItem RailItem::ForAttention(const tov::Attention& attention, std::optional<QString> title) {
    RailItem item;
    if (attention.flow_path && !attention.flow_path->empty()) {
        item = RailItem({"flow", *attention.flow_path},
                        QString::fromStdString(fs::path(*attention.flow_path).stem().string()),
                        attention);
    } else {
        QString shown = title                     ? *title
                        : attention.session_title ? QString::fromStdString(*attention.session_title)
                                                  : Text(TovText::Get(tov_keys::Session));
        item = RailItem({"session", attention.session}, std::move(shown), attention);
    }
    item.indicator_ = SessionIndicator(attention.reason);
    return item;
}

RailItem RailItem::Flow(const std::string& projectRoot, const std::string& flowPath) {
    const fs::path path(flowPath);
    RailItem item({"flow", flowPath}, QString::fromStdString(path.stem().string()), std::nullopt);
    const fs::path relative = path.lexically_relative(fs::path(projectRoot));
    const std::string tip = relative.empty() ? flowPath : relative.string();
    item.tip_ = QString::fromStdString(tip);
    const std::string folder =
        relative.empty() ? path.parent_path().string() : relative.parent_path().string();
    if (folder.empty()) {
        item.folder_ = QStringLiteral(".");
    } else if (!TovPaths::PathComparer(folder, "flows")) {
        item.folder_ = QString::fromStdString(folder);
    }
    return item;
}

RailItem RailItem::WithIndicator(std::optional<SessionIndicator> indicator) const {
    RailItem copy = *this;
    copy.indicator_ = std::move(indicator);
    return copy;
}

RailItem RailItem::WithEmptyDraft(bool value) const {
    RailItem copy = *this;
    copy.emptyDraft_ = value;
    return copy;
}

RailItem RailItem::WithCanRemove(bool value) const {
    RailItem copy = *this;
    copy.canRemove_ = value;
    return copy;
}

RailItem RailItem::WithChildren(Children children) const {
    RailItem copy = *this;
    copy.children_ = std::move(children);
    return copy;
}

RailItem RailItem::WithActive(bool value) const {
    RailItem copy = *this;
    copy.active_ = value;
    return copy;
}

RailItem RailItem::WithFolder(QString folder) const {
    RailItem copy = *this;
    copy.folder_ = std::move(folder);
    return copy;
}

RailItem RailItem::WithWorktreeBadge(QString badge) const {
    RailItem copy = *this;
    copy.worktreeBadge_ = std::move(badge);
    return copy;
}

RailItem RailItem::WithTip(std::optional<QString> tip) const {
    RailItem copy = *this;
    copy.tip_ = std::move(tip);
    return copy;
}

QString RailItem::Status() const { return indicator_ ? indicator_->label() : QString(); }

QString RailItem::RemovalTip() const {
    return emptyDraft_ ? Text(TovText::Get(tov_keys::Delete))
                       : Text(TovText::Get(tov_keys::ArchiveSession));
}

QString RailItem::RemovalName() const {
    if (emptyDraft_) return RemovalTip() + kSeparator + title_;
    return TovText::Format(tov_keys::ArchiveSessionNamed, title_);
}

QString RailItem::WorktreeSuffix() const {
    return worktreeBadge_.isEmpty() ? QString()
                                    : QStringLiteral("  [") + worktreeBadge_ + QStringLiteral("]");
}

QString RailItem::LeadOf(const QString& title) {
    return title.size() >= 6 && title.startsWith(QStringLiteral("hook::"))
               ? QStringLiteral("hook::")
               : QStringLiteral("sub::");
}

QString RailItem::WithoutPrefix(const QString& title) {
    if (title.startsWith(QStringLiteral("hook::"))) return title.mid(6);
    if (title.startsWith(QStringLiteral("sub::"))) return title.mid(5);
    return title;
}

QString RailItem::TitleLead() const { return tab_.Kind == "subagent" ? LeadOf(title_) : QString(); }

QString RailItem::TitleText() const {
    return TitleLead().isEmpty() ? title_ : WithoutPrefix(title_);
}

QString RailItem::AccessibleName() const {
    QString name = TitleLead() + TitleText();
    if (!folder_.isEmpty()) return name + kSeparator + folder_;
    const QString status = Status();
    if (!status.isEmpty()) return name + kSeparator + status;
    return name;
}

RailItemList* RailItem::childrenObject() const { return children_.get(); }

void RailItem::setChildrenObject(RailItemList* children) {
    if (children == children_.get()) return;
    if (children == nullptr) {
        children_.reset();
        return;
    }
    auto copy = std::make_shared<RailItemList>();
    copy->Update(children->items());
    children_ = std::move(copy);
}

}  // namespace brelk::desktop

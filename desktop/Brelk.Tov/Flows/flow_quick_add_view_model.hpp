#pragma once

// The quick-add popup's list: every node kind of the catalogue, filtered by the search
// text (display name, type id, category or description, ignoring case) and ranked: a
// display name that starts with the search first, then a type id, then a category, then
// the rest; ties by display name. Choosing a kind closes the popup and hands it, with the
// point where the popup was opened, to the insert callback.
//
//     FlowQuickAddViewModel quickAdd(registry.Descriptors(), [&](auto kind, QPointF at) {
//         canvas.AddNode(kind.TypeId, at);
//     });
//     quickAdd.Open({200, 120});
//     quickAdd.SetSearchText("sh");
//     quickAdd.ConfirmSelected();

#include <QObject>
#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "brelk/core/node_definition.hpp"
#include "flow_command.hpp"
#include "observable_list.hpp"

namespace brelk::desktop {

// A node kind as the list's rows show it.
struct FlowNodeKind {
    Q_GADGET
    Q_PROPERTY(QString typeId READ typeId WRITE setTypeId FINAL)
    Q_PROPERTY(QString displayName READ displayName WRITE setDisplayName FINAL)
    Q_PROPERTY(QString category READ category WRITE setCategory FINAL)
    Q_PROPERTY(QString description READ description WRITE setDescription FINAL)

  public:
    core::NodeDescriptor Descriptor;

    QString typeId() const { return QString::fromStdString(Descriptor.TypeId); }
    QString displayName() const { return QString::fromStdString(Descriptor.DisplayName); }
    QString category() const { return QString::fromStdString(Descriptor.Category); }
    QString description() const { return QString::fromStdString(Descriptor.Description); }
    // Plain stores into the descriptor.
    void setTypeId(const QString& id) { Descriptor.TypeId = id.toStdString(); }
    void setDisplayName(const QString& name) { Descriptor.DisplayName = name.toStdString(); }
    void setCategory(const QString& category) { Descriptor.Category = category.toStdString(); }
    void setDescription(const QString& description) {
        Descriptor.Description = description.toStdString();
    }

    friend bool operator==(const FlowNodeKind&, const FlowNodeKind&) = default;
};

class FlowQuickAddViewModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isOpen READ IsOpen WRITE SetIsOpen NOTIFY isOpenChanged FINAL)
    Q_PROPERTY(
        QString searchText READ SearchText WRITE SetSearchText NOTIFY searchTextChanged FINAL)
    Q_PROPERTY(QObject* items READ itemsList CONSTANT FINAL)
    Q_PROPERTY(QVariant selectedItem READ selectedItem WRITE setSelectedItem NOTIFY
                   selectedItemChanged FINAL)
    Q_PROPERTY(QPointF targetLocation READ TargetLocation NOTIFY targetLocationChanged FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* selectCommand READ selectCommand CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* confirmSelectedCommand READ confirmSelectedCommand
                   CONSTANT FINAL)
    Q_PROPERTY(brelk::desktop::UiCommand* closeCommand READ closeCommand CONSTANT FINAL)

  public:
    using InsertCallback = std::function<void(const core::NodeDescriptor& kind, QPointF location)>;

    FlowQuickAddViewModel(std::vector<core::NodeDescriptor> kinds, InsertCallback insert,
                          QObject* parent = nullptr);

    bool IsOpen() const { return is_open_; }
    void SetIsOpen(bool value);
    const QString& SearchText() const { return search_text_; }
    void SetSearchText(const QString& value);
    ObservableList<FlowNodeKind>& Items() { return items_; }
    const std::optional<core::NodeDescriptor>& SelectedItem() const { return selected_; }
    void SetSelectedItem(std::optional<core::NodeDescriptor> value);
    QPointF TargetLocation() const { return target_location_; }

    // For the view's arrow keys: the row of a kind (-1 when not listed) and the kind of a row.
    Q_INVOKABLE int indexOf(const QVariant& item) const;
    Q_INVOKABLE QVariant itemAt(int row) const;

    Q_INVOKABLE void Open(QPointF location);
    Q_INVOKABLE void Close() { SetIsOpen(false); }
    void Select(const core::NodeDescriptor& kind);
    Q_INVOKABLE void ConfirmSelected();
    void Filter();

    static bool Matches(const core::NodeDescriptor& kind, const QString& query);
    static int Score(const core::NodeDescriptor& kind, const QString& query);

  signals:
    void isOpenChanged();
    void searchTextChanged();
    void selectedItemChanged();
    void targetLocationChanged();

  private:
    QObject* itemsList() { return &items_; }
    QVariant selectedItem() const;
    void setSelectedItem(const QVariant& value);
    UiCommand* selectCommand() { return &select_; }
    UiCommand* confirmSelectedCommand() { return &confirm_selected_; }
    UiCommand* closeCommand() { return &close_; }

    std::vector<core::NodeDescriptor> kinds_;
    InsertCallback insert_;
    bool is_open_ = false;
    QString search_text_;
    ObservableList<FlowNodeKind> items_;
    std::optional<core::NodeDescriptor> selected_;
    QPointF target_location_;
    FlowCommand select_;
    FlowCommand confirm_selected_;
    FlowCommand close_;
};

}  // namespace brelk::desktop

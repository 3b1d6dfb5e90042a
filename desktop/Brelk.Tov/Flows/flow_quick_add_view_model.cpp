/*
 * Drives a search over node kinds that ends in an insertion. Open stores the target position,
 * clears the search and shows the list; each new search text runs Filter, which rebuilds items_
 * from the full set in kinds_ and selects the first hit. Picking an item or confirming the
 * selection both lead to Select, which closes the list and passes the kind and the stored position
 * to the insert callback.
 */
#include "flow_quick_add_view_model.hpp"

#include <algorithm>
#include <span>

#include "collection_items.hpp"
#include "flow_metadata_registry.hpp"

namespace brelk::desktop {

namespace {

QString flow_quick_add_view_model_qs(const std::string& text) {
    return QString::fromStdString(text);
}

bool starts(const std::string& field, const QString& query) {
    return flow_quick_add_view_model_qs(field).startsWith(query, Qt::CaseInsensitive);
}

}  // namespace

FlowQuickAddViewModel::FlowQuickAddViewModel(std::vector<core::NodeDescriptor> kinds,
                                             InsertCallback insert, QObject* parent)
    : QObject(parent),
      kinds_(std::move(kinds)),
      insert_(std::move(insert)),
      items_(this),
      select_(
          [this](const QVariant& parameter) {
              // A parameter that holds no node kind is ignored.
              if (parameter.canConvert<FlowNodeKind>())
                  Select(parameter.value<FlowNodeKind>().Descriptor);
          },
          {}, this),
      confirm_selected_([this](const QVariant&) { ConfirmSelected(); }, {}, this),
      close_([this](const QVariant&) { Close(); }, {}, this) {
    // Fills the list and the selection before the first Open.
    Filter();
}

void FlowQuickAddViewModel::SetIsOpen(bool value) {
    if (is_open_ == value) return;
    is_open_ = value;
    emit isOpenChanged();
}

void FlowQuickAddViewModel::SetSearchText(const QString& value) {
    const QString next = value.isNull() ? QString(QLatin1String("")) : value;
    if (next == search_text_) return;
    search_text_ = next;
    emit searchTextChanged();
    Filter();
}

void FlowQuickAddViewModel::SetSelectedItem(std::optional<core::NodeDescriptor> value) {
    if (value == selected_) return;
    selected_ = std::move(value);
    emit selectedItemChanged();
}

QVariant FlowQuickAddViewModel::selectedItem() const {
    return selected_ ? QVariant::fromValue(FlowNodeKind{*selected_}) : QVariant();
}

void FlowQuickAddViewModel::setSelectedItem(const QVariant& value) {
    if (value.canConvert<FlowNodeKind>())
        SetSelectedItem(value.value<FlowNodeKind>().Descriptor);
    else
        SetSelectedItem(std::nullopt);
}

int FlowQuickAddViewModel::indexOf(const QVariant& item) const {
    if (!item.canConvert<FlowNodeKind>()) return -1;
    // Gives -1 as well for a kind the current search has filtered out.
    return int(items_.items().indexOf(item.value<FlowNodeKind>()));
}

QVariant FlowQuickAddViewModel::itemAt(int row) const {
    if (row < 0 || std::size_t(row) >= items_.size()) return {};
    return QVariant::fromValue(items_.at(std::size_t(row)));
}

void FlowQuickAddViewModel::Open(QPointF location) {
    if (target_location_ != location) {
        target_location_ = location;
        emit targetLocationChanged();
    }
    SetSearchText(QString());
    // SetSearchText filters only when the text changes. If the search was already empty, this call
    // is what moves the selection back to the first kind.
    Filter();
    SetIsOpen(true);
}

void FlowQuickAddViewModel::Select(const core::NodeDescriptor& kind) {
    // Closed first, so the insert callback already sees the list shut.
    SetIsOpen(false);
    if (insert_) insert_(kind, target_location_);
}

void FlowQuickAddViewModel::ConfirmSelected() {
    // Passes a copy, because a handler run by Select may change selected_ while the kind is still
    // in use.
    if (selected_) Select(core::NodeDescriptor(*selected_));
}

bool FlowQuickAddViewModel::Matches(const core::NodeDescriptor& kind, const QString& query) {
    for (const std::string* field :
         {&kind.DisplayName, &kind.TypeId, &kind.Category, &kind.Description})
        if (flow_quick_add_view_model_qs(*field).contains(query, Qt::CaseInsensitive)) return true;
    return false;
}

// Ranks where the query begins a field. Zero does not reject a kind: it still matched inside a
// field or in its description, and is listed last.
int FlowQuickAddViewModel::Score(const core::NodeDescriptor& kind, const QString& query) {
    if (starts(kind.DisplayName, query)) return 3;
    if (starts(kind.TypeId, query)) return 2;
    if (starts(kind.Category, query)) return 1;
    return 0;
}

void FlowQuickAddViewModel::Filter() {
    const QString query = search_text_.trimmed();
    std::vector<FlowNodeKind> result;
    if (query.isEmpty()) {
        // Without a query the kinds keep the order they were given in.
        for (const auto& kind : kinds_) result.push_back({kind});
    } else {
        std::vector<std::pair<int, const core::NodeDescriptor*>> hits;
        for (const auto& kind : kinds_)
            if (Matches(kind, query)) hits.emplace_back(Score(kind, query), &kind);
        // Higher score first, then name. For "run", "Run Script" (3) precedes "Dry Run" (0), and
        // kinds equal in both keep their given order.
        std::ranges::stable_sort(hits, [](const auto& a, const auto& b) {
            if (a.first != b.first) return a.first > b.first;
            return CompareIgnoringCase(a.second->DisplayName, b.second->DisplayName) < 0;
        });
        for (const auto& [score, kind] : hits) result.push_back({*kind});
    }
    CollectionItems::Update(items_, std::span<const FlowNodeKind>(result));
    // Set after items_ is updated, so a handler can find the selected kind in the list. With no
    // hits the selection is cleared and ConfirmSelected does nothing.
    SetSelectedItem(result.empty() ? std::nullopt : std::optional(result.front().Descriptor));
}

}  // namespace brelk::desktop

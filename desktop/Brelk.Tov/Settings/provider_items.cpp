/*
 * Converts the provider rows between the host's UTF-8 records and the Qt values the views read,
 * and writes some rows out as text. Getters build fresh Qt values from the stored record, while
 * setters write back into it, with an absent value kept as an empty optional.
 */
#include "provider_items.hpp"

#include <algorithm>

#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"

namespace brelk::desktop {
namespace {

std::string Flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// The length is passed explicitly because a string view need not end in a zero character.
QString ProviderText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string CatalogItem::ToString() const {
    return "CatalogItem { Kind = " + TovWebJsonContext::Write(Kind) + ", Label = " + Label + " }";
}

// A group without an item array reads as an empty list. The entries are copies, so changing one
// leaves the group as it was.
QVariantList CatalogGroup::items() const {
    QVariantList list;
    if (Items) {
        list.reserve(qsizetype(Items->size()));
        for (const auto& item : *Items) list.append(QVariant::fromValue(item));
    }
    return list;
}

std::string CatalogGroup::ToString() const {
    std::string items;
    if (Items) {
        for (const auto& item : *Items) items += (items.empty() ? "" : ", ") + item.ToString();
    }
    return "CatalogGroup { Title = " + Title + ", Items = [" + items + "] }";
}

// The access state comes first: a connection in error shows that even with marked models.
// Otherwise, two marked out of three gives the count text with 2.
QString ConnectionItem::Status() const {
    if (Connection.status == "error") return ProviderText(TovText::Get(tov_keys::AccessError));
    if (Connection.status == "unverified")
        return ProviderText(TovText::Get(tov_keys::UnverifiedSummary));
    const auto marked = std::ranges::count_if(Connection.models, &tov::ProviderModel::marked);
    if (marked > 0)
        return TovText::Format(tov_keys::ModelsSelectedCount, static_cast<std::int64_t>(marked));
    return ProviderText(TovText::Get(tov_keys::NoModelsSelected));
}

std::string ConnectionItem::ToString() const {
    return "ConnectionItem { Connection = " + TovWebJsonContext::Write(Connection) +
           ", Selected = " + Flag(Selected) + ", Status = " + Status().toStdString() + " }";
}

std::string ModelItem::ToString() const {
    return "ModelItem { Model = " + TovWebJsonContext::Write(Model) +
           ", Connection = " + Connection + ", IsDefault = " + Flag(IsDefault) +
           ", OfferDefault = " + Flag(OfferDefault()) + " }";
}

// Empty text is stored as none, because an optional holding an empty string would compare unequal
// to an empty optional.
void ProviderKindItem::setFound(const QString& found) {
    Kind.found = found.isEmpty() ? std::nullopt : std::optional<std::string>(found.toStdString());
}

void ProviderKindItem::setParameterLabel(const QString& label) {
    Kind.parameter_label =
        label.isEmpty() ? std::nullopt : std::optional<std::string>(label.toStdString());
}

// Builds a new array instead of changing the shared one, so copies of the group keep their old
// items. As groups compare arrays by identity, setting equal items still makes this group differ
// from them.
void CatalogGroup::setItems(const QVariantList& items) {
    auto next = std::make_shared<std::vector<CatalogItem>>();
    for (const QVariant& item : items)
        if (item.metaType() == QMetaType::fromType<CatalogItem>())
            next->push_back(item.value<CatalogItem>());
    Items = std::move(next);
}

// An invalid variant reaches QML as undefined, which keeps "no address" apart from an empty one.
QVariant ProviderAccessItem::address() const {
    return Access.address ? QVariant(ProviderText(*Access.address)) : QVariant();
}

QVariant ProviderAccessItem::parameter() const {
    return Access.parameter ? QVariant(ProviderText(*Access.parameter)) : QVariant();
}

void ProviderModelItem::setContext(const QVariant& context) {
    bool whole = false;
    // The 0 is only a filler: without a conversion `whole` stays false and none is stored. The
    // text "4096" stores 4096, "abc" stores none, and a real 0 is kept as 0.
    const int size = context.isValid() && !context.isNull() ? context.toInt(&whole) : 0;
    Model.context = whole ? std::optional<std::int32_t>(size) : std::nullopt;
}

}  // namespace brelk::desktop

#include "provider_items.hpp"

#include <algorithm>

#include "brelk/desktop/tov_text.hpp"
#include "brelk/desktop/tov_text_format.hpp"
#include "brelk/desktop/tov_web_json_context.hpp"

namespace brelk::desktop {
namespace {

std::string Flag(bool value) { return value ? "true" : "false"; }

QVariantMap AccessMap(const tov::ProviderAccess& access) {
    return {{"preset", ProviderText(access.preset)},
            {"name", ProviderText(access.name)},
            {"address", access.address ? QVariant(ProviderText(*access.address)) : QVariant()},
            {"parameter", access.parameter ? QVariant(ProviderText(*access.parameter)) : QVariant()},
            {"allowHttp", access.allow_http},
            {"useEnvironment", access.use_environment}};
}

}  // namespace

QString ProviderText(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string CatalogItem::ToString() const {
    return "CatalogItem { Kind = " + TovWebJsonContext::Write(Kind) + ", Label = " + Label + " }";
}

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

QString ConnectionItem::Status() const {
    if (Connection.status == "error") return ProviderText(TovText::Get(tov_keys::AccessError));
    if (Connection.status == "unverified") return ProviderText(TovText::Get(tov_keys::UnverifiedSummary));
    const auto marked = std::ranges::count_if(Connection.models, &tov::ProviderModel::marked);
    if (marked > 0) return TovText::Format(tov_keys::ModelsSelectedCount, static_cast<std::int64_t>(marked));
    return ProviderText(TovText::Get(tov_keys::NoModelsSelected));
}

QVariantMap ConnectionItem::connection() const {
    return {{"id", ProviderText(Connection.id)},
            {"access", AccessMap(Connection.access)},
            {"status", ProviderText(Connection.status)}};
}

std::string ConnectionItem::ToString() const {
    return "ConnectionItem { Connection = " + TovWebJsonContext::Write(Connection) + ", Selected = " +
           Flag(Selected) + ", Status = " + Status().toStdString() + " }";
}

QVariantMap ModelItem::model() const {
    return {{"id", ProviderText(Model.id)},
            {"label", ProviderText(Model.label())},
            {"marked", Model.marked},
            {"manual", Model.manual},
            {"missing", Model.missing},
            {"context", Model.context ? QVariant(*Model.context) : QVariant()}};
}

std::string ModelItem::ToString() const {
    return "ModelItem { Model = " + TovWebJsonContext::Write(Model) + ", Connection = " + Connection +
           ", IsDefault = " + Flag(IsDefault) + ", OfferDefault = " + Flag(OfferDefault()) + " }";
}

}  // namespace brelk::desktop

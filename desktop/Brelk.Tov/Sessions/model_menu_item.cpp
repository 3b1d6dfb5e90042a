/*
 * Turns menu rows into the maps and variants a view reads, and reads them back. A row with a
 * choice is matched and written as a model, while a row without one can match only through the
 * rows under it. Value and FromValue share their key names, so these have to change together.
 */
#include "model_menu_item.hpp"

#include <QJSValue>
#include <algorithm>

#include "brelk/desktop/tov_text_format.hpp"
#include "picker_search.hpp"

namespace brelk::desktop {
namespace {

// An absent text becomes an invalid QVariant and an empty text stays a valid string, so
// OptionalText can tell them apart on the way back.
QVariant Optional(const std::optional<std::string>& text) {
    return text ? QVariant(ToQString(*text)) : QVariant();
}

// Undefined and null from a script both read as no text.
std::optional<std::string> OptionalText(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    return value.toString().toStdString();
}

// Models returns a reference, so a row without a list needs an empty one that outlives the call.
const std::vector<ModelMenuItem>& NoModels() {
    static const std::vector<ModelMenuItem> none;
    return none;
}

}  // namespace

QVariant PlainValue(const QVariant& value) {
    // FromValue tests for an exact map type, which a script object still wrapped in QJSValue would
    // fail.
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return value.value<QJSValue>().toVariant();
    return value;
}

ModelMenuItem::ModelMenuItem(std::string label, std::optional<tov::ModelChoice> choice)
    : label_(std::move(label)), choice_(std::move(choice)) {}

ModelMenuItem ModelMenuItem::Heading(std::string label, std::vector<ModelMenuItem> models) {
    ModelMenuItem heading(std::move(label), std::nullopt);
    // An empty list leaves the pointer null, so Header() is false and two such headings with the
    // same label compare equal. Copies of a heading share one const list, which keeps them equal
    // too.
    if (!models.empty())
        heading.models_ = std::make_shared<const std::vector<ModelMenuItem>>(std::move(models));
    return heading;
}

const std::vector<ModelMenuItem>& ModelMenuItem::Models() const noexcept {
    return models_ ? *models_ : NoModels();
}

bool ModelMenuItem::Matches(const QString& query) const {
    // The id and label are searched only when there is a choice. A heading without rows matches
    // nothing, since any_of over an empty range is false.
    if (choice_) return PickerSearch::Matches(query, ToQString(choice_->model), ToQString(label_));
    return std::ranges::any_of(Models(),
                               [&](const ModelMenuItem& row) { return row.Matches(query); });
}

QVariantMap ModelMenuItem::Value() const {
    return {{QStringLiteral("label"), label()},
            {QStringLiteral("header"), Header()},
            {QStringLiteral("choice"), choiceValue()}};
}

QString ModelMenuItem::label() const { return ToQString(label_); }

QVariant ModelMenuItem::choiceValue() const {
    if (!choice_) return {};
    return QVariantMap{{QStringLiteral("provider"), ToQString(choice_->provider)},
                       {QStringLiteral("model"), ToQString(choice_->model)},
                       {QStringLiteral("connection"), Optional(choice_->connection)},
                       {QStringLiteral("effort"), Optional(choice_->effort)}};
}

std::optional<ModelMenuItem> ModelMenuItem::FromValue(const QVariant& given) {
    // A row passed as itself comes back whole, including the rows under it, which the map form
    // does not carry.
    if (given.metaType() == QMetaType::fromType<ModelMenuItem>())
        return given.value<ModelMenuItem>();
    const QVariant value = PlainValue(given);
    if (value.metaType() != QMetaType::fromType<QVariantMap>()) return std::nullopt;
    const QVariantMap map = value.toMap();
    if (!map.contains(QStringLiteral("label"))) return std::nullopt;
    std::string label = map.value(QStringLiteral("label")).toString().toStdString();
    const QVariant choice = map.value(QStringLiteral("choice"));
    // A missing, undefined or null choice ends here as a row without one. In a choice map, a
    // missing provider or model becomes an empty string, but a missing connection or effort stays
    // absent.
    if (choice.metaType() != QMetaType::fromType<QVariantMap>())
        return ModelMenuItem(std::move(label), std::nullopt);
    const QVariantMap c = choice.toMap();
    return ModelMenuItem(
        std::move(label),
        tov::ModelChoice{c.value(QStringLiteral("provider")).toString().toStdString(),
                         c.value(QStringLiteral("model")).toString().toStdString(),
                         OptionalText(c.value(QStringLiteral("connection"))),
                         OptionalText(c.value(QStringLiteral("effort")))});
}

// An absent connection or effort prints the same as an empty one, so differing rows can print
// alike.
std::ostream& operator<<(std::ostream& out, const ModelMenuItem& item) {
    out << "ModelMenuItem { Label = " << item.label_ << ", Choice = ";
    if (item.choice_) {
        out << "ModelChoice { Provider = " << item.choice_->provider
            << ", Model = " << item.choice_->model
            << ", Connection = " << item.choice_->connection.value_or("")
            << ", Effort = " << item.choice_->effort.value_or("") << " }";
    }
    return out << ", Header = " << (item.Header() ? "True" : "False") << " }";
}

QVariantMap SessionHookOption::Value() const {
    return {{QStringLiteral("hookId"), Optional(HookId)},
            {QStringLiteral("label"), ToQString(Label)},
            {QStringLiteral("modelFilter"), Optional(ModelFilter)}};
}

}  // namespace brelk::desktop

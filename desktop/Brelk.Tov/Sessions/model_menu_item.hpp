#pragma once

// One row of the composer's model and effort menus: a model of a provider connection (its
// label and the choice it selects), a connection's heading above its models, or an effort
// level of the chosen model.
//
//     ModelMenuItem row("GPT-5", ProviderChoices::Choice(connection, "gpt-5"));
//     ModelMenuItem heading = ModelMenuItem::Heading("Work", {row});   // no choice
//     if (heading.Matches(u"GPT"_s)) keep(heading);                   // through its rows
//
// Views see a row as a value type {label, header, choice: {provider, model, connection,
// effort}}; FromValue reads such a row, or a map of those members, back.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "brelk/tov_contracts/session_records.hpp"

namespace brelk::desktop {

// A value a view passed: a script object becomes the map it stands for; anything else stays.
QVariant PlainValue(const QVariant& value);

class ModelMenuItem {
    Q_GADGET
    Q_PROPERTY(QString label READ label WRITE setLabel FINAL)
    Q_PROPERTY(bool header READ Header FINAL)
    // {provider, model, connection, effort}, or undefined for a heading.
    Q_PROPERTY(QVariant choice READ choiceValue FINAL)

  public:
    ModelMenuItem() = default;
    ModelMenuItem(std::string label, std::optional<tov::ModelChoice> choice);
    // A connection's heading: no choice, the model rows under it.
    static ModelMenuItem Heading(std::string label, std::vector<ModelMenuItem> models);

    const std::string& Label() const noexcept { return label_; }
    const std::optional<tov::ModelChoice>& Choice() const noexcept { return choice_; }
    // A heading carries model rows under it.
    bool Header() const noexcept { return !Models().empty(); }
    // The rows under a heading; empty for any other row.
    const std::vector<ModelMenuItem>& Models() const noexcept;

    // A model row: the query in its model id, else in its label (ignoring case). A heading:
    // one of its rows matches; its own label is never searched.
    bool Matches(const QString& query) const;

    QVariantMap Value() const;
    QString label() const;
    // A plain store.
    void setLabel(const QString& label) { label_ = label.toStdString(); }
    QVariant choiceValue() const;
    // A row as Value gave it; none for anything else. A map without a choice is a heading
    // (whose rows are not carried).
    static std::optional<ModelMenuItem> FromValue(const QVariant& value);

    // Label and choice by value, the rows under a heading by identity.
    friend bool operator==(const ModelMenuItem& a, const ModelMenuItem& b) {
        return a.label_ == b.label_ && a.choice_ == b.choice_ && a.models_ == b.models_;
    }
    friend std::ostream& operator<<(std::ostream& out, const ModelMenuItem& item);

  private:
    std::string label_;
    std::optional<tov::ModelChoice> choice_;
    std::shared_ptr<const std::vector<ModelMenuItem>> models_;
};

// One row of the hook menu: a hook of the project, or the row that detaches the hook.
struct SessionHookOption {
    std::optional<std::string> HookId;  // none: the no-hook row
    std::string Label;
    std::optional<std::string> ModelFilter;

    // The row that detaches the hook: "No hook".
    static SessionHookOption None();
    const std::string& ToString() const noexcept { return Label; }
    QVariantMap Value() const;
    friend bool operator==(const SessionHookOption&, const SessionHookOption&) = default;
};

}  // namespace brelk::desktop

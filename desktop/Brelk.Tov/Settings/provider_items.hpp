#pragma once

// The rows of the providers page: catalogue entries and groups, connection tiles and model
// rows. Each is a value with equality over its stored members, so a freshly built list can be
// compared with the one on screen and left alone when nothing changed; computed members
// (ConnectionItem::Status, ModelItem::OfferDefault) take no part in it. A group's items are
// compared by identity: an equal but distinct array makes another group.
//
//     ModelItem row{model, connection.id, isDefault};
//     if (row.OfferDefault()) offer_default(row);
//
// The views read them through their properties (lower-case names) as QML value types.

#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/provider_records.hpp"

namespace brelk::desktop {

QString ProviderText(std::string_view utf8);

// A catalogue kind as the views read it (the found list, a catalogue entry's kind).
struct ProviderKindItem {
    Q_GADGET
    Q_PROPERTY(QString preset READ preset WRITE setPreset FINAL)
    Q_PROPERTY(QString kind READ kind FINAL)
    Q_PROPERTY(QString found READ found WRITE setFound FINAL)
    Q_PROPERTY(QString parameterLabel READ parameterLabel WRITE setParameterLabel FINAL)

  public:
    tov::ProviderKind Kind;

    QString preset() const { return ProviderText(Kind.preset); }
    QString kind() const { return ProviderText(Kind.kind); }
    QString found() const { return Kind.found ? ProviderText(*Kind.found) : QString(); }
    // The label of the kind's parameter field, empty when it has none.
    QString parameterLabel() const {
        return Kind.parameter_label ? ProviderText(*Kind.parameter_label) : QString();
    }
    // Plain stores into the kind; an empty text is none.
    void setPreset(const QString& preset) { Kind.preset = preset.toStdString(); }
    void setFound(const QString& found);
    void setParameterLabel(const QString& label);

    friend bool operator==(const ProviderKindItem&, const ProviderKindItem&) = default;
};

struct CatalogItem {
    Q_GADGET
    Q_PROPERTY(brelk::desktop::ProviderKindItem kind READ kind FINAL)
    Q_PROPERTY(QString label READ label WRITE setLabel FINAL)

  public:
    tov::ProviderKind Kind;
    std::string Label;

    ProviderKindItem kind() const { return {Kind}; }
    QString label() const { return ProviderText(Label); }
    void setLabel(const QString& label) { Label = label.toStdString(); }
    // "CatalogItem { Kind = {...}, Label = ... }".
    std::string ToString() const;

    friend bool operator==(const CatalogItem&, const CatalogItem&) = default;
};

struct CatalogGroup {
    Q_GADGET
    Q_PROPERTY(QString title READ title WRITE setTitle FINAL)
    Q_PROPERTY(QVariantList items READ items WRITE setItems FINAL)

  public:
    std::string Title;
    std::shared_ptr<const std::vector<CatalogItem>> Items;
    std::int32_t Rank = 0;  // 0 account sign-in, 1 cloud, 2 local, 3 custom endpoint

    QString title() const { return ProviderText(Title); }
    QVariantList items() const;
    // Plain stores; the items are the catalogue items of the list, others left out.
    void setTitle(const QString& title) { Title = title.toStdString(); }
    void setItems(const QVariantList& items);
    // "CatalogGroup { Title = ..., Items = [...] }": the rank is not shown.
    std::string ToString() const;

    friend bool operator==(const CatalogGroup& a, const CatalogGroup& b) {
        return a.Title == b.Title && a.Items == b.Items && a.Rank == b.Rank;
    }
};

// How a connection is reached, as the views read it; the setters store plainly.
struct ProviderAccessItem {
    Q_GADGET
    Q_PROPERTY(QString preset READ preset FINAL)
    Q_PROPERTY(QString name READ name WRITE setName FINAL)
    Q_PROPERTY(QVariant address READ address FINAL)
    Q_PROPERTY(QVariant parameter READ parameter FINAL)
    Q_PROPERTY(bool allowHttp READ allowHttp FINAL)
    Q_PROPERTY(bool useEnvironment READ useEnvironment FINAL)

  public:
    tov::ProviderAccess Access;

    QString preset() const { return ProviderText(Access.preset); }
    QString name() const { return ProviderText(Access.name); }
    void setName(const QString& name) { Access.name = name.toStdString(); }
    // The text, or undefined when there is none.
    QVariant address() const;
    QVariant parameter() const;
    bool allowHttp() const { return Access.allow_http; }
    bool useEnvironment() const { return Access.use_environment; }

    friend bool operator==(const ProviderAccessItem&, const ProviderAccessItem&) = default;
};

// A configured connection as the views read it; the setters store plainly.
struct ProviderConnectionItem {
    Q_GADGET
    Q_PROPERTY(QString id READ id FINAL)
    Q_PROPERTY(brelk::desktop::ProviderAccessItem access READ access WRITE setAccess FINAL)
    Q_PROPERTY(QString status READ status FINAL)

  public:
    tov::ProviderConnection Connection;

    QString id() const { return ProviderText(Connection.id); }
    ProviderAccessItem access() const { return {Connection.access}; }
    void setAccess(const ProviderAccessItem& access) { Connection.access = access.Access; }
    QString status() const { return ProviderText(Connection.status); }

    friend bool operator==(const ProviderConnectionItem&, const ProviderConnectionItem&) = default;
};

// A model of a connection as the views read it; the setters store plainly. No view writes
// `marked`: the model row's check box asks the host, and the host's answer rebuilds the row.
struct ProviderModelItem {
    Q_GADGET
    Q_PROPERTY(QString id READ id WRITE setId FINAL)
    Q_PROPERTY(QString label READ label FINAL)
    Q_PROPERTY(bool marked READ marked WRITE setMarked FINAL)
    Q_PROPERTY(bool manual READ manual WRITE setManual FINAL)
    Q_PROPERTY(bool missing READ missing WRITE setMissing FINAL)
    // The context size, or undefined when the model has none; a value that is not a whole
    // number stores none.
    Q_PROPERTY(QVariant context READ context WRITE setContext FINAL)

  public:
    tov::ProviderModel Model;

    QString id() const { return ProviderText(Model.id); }
    void setId(const QString& id) { Model.id = id.toStdString(); }
    QString label() const { return ProviderText(Model.label()); }
    bool marked() const { return Model.marked; }
    void setMarked(bool marked) { Model.marked = marked; }
    bool manual() const { return Model.manual; }
    void setManual(bool manual) { Model.manual = manual; }
    bool missing() const { return Model.missing; }
    void setMissing(bool missing) { Model.missing = missing; }
    QVariant context() const { return Model.context ? QVariant(*Model.context) : QVariant(); }
    void setContext(const QVariant& context);

    friend bool operator==(const ProviderModelItem&, const ProviderModelItem&) = default;
};

struct ConnectionItem {
    Q_GADGET
    Q_PROPERTY(
        brelk::desktop::ProviderConnectionItem connection READ connection WRITE setConnection FINAL)
    Q_PROPERTY(bool selected READ selected WRITE setSelected FINAL)
    Q_PROPERTY(QString status READ status FINAL)

  public:
    tov::ProviderConnection Connection;
    bool Selected = false;

    // "access error", "not verified", "Models selected: n" or "no models selected".
    QString Status() const;

    ProviderConnectionItem connection() const { return {Connection}; }
    void setConnection(const ProviderConnectionItem& connection) {
        Connection = connection.Connection;
    }
    bool selected() const { return Selected; }
    void setSelected(bool selected) { Selected = selected; }
    QString status() const { return Status(); }
    std::string ToString() const;

    friend bool operator==(const ConnectionItem&, const ConnectionItem&) = default;
};

struct ModelItem {
    Q_GADGET
    Q_PROPERTY(brelk::desktop::ProviderModelItem model READ model WRITE setModel FINAL)
    Q_PROPERTY(QString connection READ connection FINAL)
    Q_PROPERTY(bool isDefault READ isDefault WRITE setIsDefault FINAL)
    Q_PROPERTY(bool offerDefault READ offerDefault FINAL)

  public:
    tov::ProviderModel Model;
    std::string Connection;
    bool IsDefault = false;

    // Marked and not the default: the view offers to make it the default.
    bool OfferDefault() const { return Model.marked && !IsDefault; }

    ProviderModelItem model() const { return {Model}; }
    void setModel(const ProviderModelItem& model) { Model = model.Model; }
    QString connection() const { return ProviderText(Connection); }
    bool isDefault() const { return IsDefault; }
    void setIsDefault(bool isDefault) { IsDefault = isDefault; }
    bool offerDefault() const { return OfferDefault(); }
    std::string ToString() const;

    friend bool operator==(const ModelItem&, const ModelItem&) = default;
};

}  // namespace brelk::desktop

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
    Q_PROPERTY(QString preset READ preset FINAL)
    Q_PROPERTY(QString kind READ kind FINAL)
    Q_PROPERTY(QString found READ found FINAL)

  public:
    tov::ProviderKind Kind;

    QString preset() const { return ProviderText(Kind.preset); }
    QString kind() const { return ProviderText(Kind.kind); }
    QString found() const { return Kind.found ? ProviderText(*Kind.found) : QString(); }

    friend bool operator==(const ProviderKindItem&, const ProviderKindItem&) = default;
};

struct CatalogItem {
    Q_GADGET
    Q_PROPERTY(brelk::desktop::ProviderKindItem kind READ kind FINAL)
    Q_PROPERTY(QString label READ label FINAL)

  public:
    tov::ProviderKind Kind;
    std::string Label;

    ProviderKindItem kind() const { return {Kind}; }
    QString label() const { return ProviderText(Label); }
    // "CatalogItem { Kind = {...}, Label = ... }".
    std::string ToString() const;

    friend bool operator==(const CatalogItem&, const CatalogItem&) = default;
};

struct CatalogGroup {
    Q_GADGET
    Q_PROPERTY(QString title READ title FINAL)
    Q_PROPERTY(QVariantList items READ items FINAL)

  public:
    std::string Title;
    std::shared_ptr<const std::vector<CatalogItem>> Items;
    std::int32_t Rank = 0;  // 0 account sign-in, 1 cloud, 2 local, 3 custom endpoint

    QString title() const { return ProviderText(Title); }
    QVariantList items() const;
    // "CatalogGroup { Title = ..., Items = [...] }": the rank is not shown.
    std::string ToString() const;

    friend bool operator==(const CatalogGroup& a, const CatalogGroup& b) {
        return a.Title == b.Title && a.Items == b.Items && a.Rank == b.Rank;
    }
};

struct ConnectionItem {
    Q_GADGET
    Q_PROPERTY(QVariantMap connection READ connection FINAL)
    Q_PROPERTY(bool selected READ selected FINAL)
    Q_PROPERTY(QString status READ status FINAL)

  public:
    tov::ProviderConnection Connection;
    bool Selected = false;

    // "access error", "not verified", "Models selected: n" or "no models selected".
    QString Status() const;

    QVariantMap connection() const;
    bool selected() const { return Selected; }
    QString status() const { return Status(); }
    std::string ToString() const;

    friend bool operator==(const ConnectionItem&, const ConnectionItem&) = default;
};

struct ModelItem {
    Q_GADGET
    Q_PROPERTY(QVariantMap model READ model FINAL)
    Q_PROPERTY(QString connection READ connection FINAL)
    Q_PROPERTY(bool isDefault READ isDefault FINAL)
    Q_PROPERTY(bool offerDefault READ offerDefault FINAL)

  public:
    tov::ProviderModel Model;
    std::string Connection;
    bool IsDefault = false;

    // Marked and not the default: the view offers to make it the default.
    bool OfferDefault() const { return Model.marked && !IsDefault; }

    QVariantMap model() const;
    QString connection() const { return ProviderText(Connection); }
    bool isDefault() const { return IsDefault; }
    bool offerDefault() const { return OfferDefault(); }
    std::string ToString() const;

    friend bool operator==(const ModelItem&, const ModelItem&) = default;
};

}  // namespace brelk::desktop

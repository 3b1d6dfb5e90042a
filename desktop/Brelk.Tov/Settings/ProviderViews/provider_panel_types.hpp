/*
 * Registers C++ classes with QML from outside the classes themselves. Each struct is an empty
 * gadget that only carries the macros: QML_FOREIGN points at the real class, and markup sees the
 * registered name, not the struct's.
 */
#pragma once

// The providers page's types as the panel's markup names them. The settings make the model and
// its form; the panel only binds them and calls their operations. The rows are values: a
// catalogue kind, catalogue entries and groups, connection tiles and model rows.

#include <QtQml/qqml.h>

#include "observable_list.hpp"
#include "provider_access_form.hpp"
#include "provider_items.hpp"
#include "provider_settings_view_model.hpp"

namespace brelk::desktop::qml {

// An object type: markup can declare `required property ProviderSettingsViewModel providers`, but
// creating one there is an error that shows the text given below.
struct ProviderSettingsViewModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProviderSettingsViewModel)
    QML_NAMED_ELEMENT(ProviderSettingsViewModel)
    QML_UNCREATABLE("The settings make the providers page's model.")
};

struct ProviderAccessFormType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProviderAccessForm)
    QML_NAMED_ELEMENT(ProviderAccessForm)
    QML_UNCREATABLE("The providers page's model opens its forms.")
};

// Registers the base class, so a property of this type accepts a list derived from ListModelBase
// whatever its rows are.
struct ProviderListModelType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ListModelBase)
    QML_NAMED_ELEMENT(ProviderListModel)
    QML_UNCREATABLE("The providers page's model keeps its lists.")
};

// From here on the registrations are value types: rows without object identity or a parent, whose
// QML names must begin with a lowercase letter.
struct ProviderKindItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProviderKindItem)
    QML_VALUE_TYPE(providerKindItem)
    QML_UNCREATABLE("Catalogue kinds come from the host.")
};

struct CatalogItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::CatalogItem)
    QML_VALUE_TYPE(catalogItem)
    QML_UNCREATABLE("Catalogue entries come from the providers page's model.")
};

struct CatalogGroupType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::CatalogGroup)
    QML_VALUE_TYPE(catalogGroup)
    QML_UNCREATABLE("Catalogue groups come from the providers page's model.")
};

struct ConnectionItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ConnectionItem)
    QML_VALUE_TYPE(connectionItem)
    QML_UNCREATABLE("Connection tiles come from the providers page's model.")
};

struct ProviderAccessItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProviderAccessItem)
    QML_VALUE_TYPE(providerAccessItem)
    QML_UNCREATABLE("The providers page makes its rows.")
};

struct ProviderConnectionItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProviderConnectionItem)
    QML_VALUE_TYPE(providerConnectionItem)
    QML_UNCREATABLE("The providers page makes its rows.")
};

struct ProviderModelItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ProviderModelItem)
    QML_VALUE_TYPE(providerModelItem)
    QML_UNCREATABLE("The providers page makes its rows.")
};

// Separate from providerModelItem above: the two names wrap different C++ classes, so a property
// typed with one does not stand for the other.
struct ModelItemType {
    Q_GADGET
    QML_FOREIGN(brelk::desktop::ModelItem)
    QML_VALUE_TYPE(modelItem)
    QML_UNCREATABLE("Model rows come from the providers page's model.")
};

}  // namespace brelk::desktop::qml

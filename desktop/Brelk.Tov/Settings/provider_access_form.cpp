/*
 * Holds the state of one access step: the constructor fills the fields from a stored connection or
 * from the catalogue kind's defaults, the setters change them and announce what depends on them,
 * and Read() copies them into the record to send. The labels and flags are computed on demand from
 * the kind and the current fields. The typed key takes a separate path: Read() leaves it out, and
 * both Clear() and the destructor wipe it.
 */
#include "provider_access_form.hpp"

#include <QHostAddress>
#include <QUrl>

#include "brelk/desktop/tov_text_format.hpp"
#include "provider_items.hpp"

namespace brelk::desktop {
namespace {

using TovText::Text;

bool IsBlank(const QString& text) { return text.trimmed().isEmpty(); }

}  // namespace

ProviderAccessForm::ProviderAccessForm(tov::ProviderKind kind,
                                       const tov::ProviderConnection* connection, int mode,
                                       bool plainKeyStorage, QObject* parent)
    : QObject(parent), kind_(std::move(kind)) {
    if (connection) {
        connection_id_ = connection->id;
        access_version_ = connection->access_version;
        name_ = ProviderText(connection->access.name);
    }
    // Resolved once here, since the view reads the hint as a constant property.
    storage_hint_ = ResolveStorageHint(mode, plainKeyStorage);
    // A stored address wins over the kind's default; with neither, the field stays empty. The
    // parameter follows the same order.
    if (connection && connection->access.address)
        address_ = ProviderText(*connection->access.address);
    else if (kind_.address)
        address_ = ProviderText(*kind_.address);
    if (connection && connection->access.parameter)
        parameter_ = ProviderText(*connection->access.parameter);
    else if (kind_.parameter_default)
        parameter_ = ProviderText(*kind_.parameter_default);
    allow_http_ = connection && connection->access.allow_http;
    // A key found in the environment is used by default for a new connection.
    use_environment_ =
        kind_.environment_key && (connection ? connection->access.use_environment : true);
}

ProviderAccessForm::~ProviderAccessForm() { Clear(); }

// Text goes out as typed, without trimming, and an empty field is sent as an empty text rather
// than as none.
tov::ProviderAccess ProviderAccessForm::Read() const {
    tov::ProviderAccess access;
    access.preset = kind_.preset;
    access.name = name_.toStdString();
    access.address = address_.toStdString();
    access.parameter = parameter_.toStdString();
    access.allow_http = allow_http_;
    access.use_environment = use_environment_;
    return access;
}

void ProviderAccessForm::OwnKey() {
    // The flag must change before the signals: hasKey() reads it, so a binding that refreshes on
    // them then sees the key field.
    use_environment_ = false;
    emit useEnvironmentChanged();
    emit hasKeyChanged();
}

void ProviderAccessForm::Clear() {
    // Overwrite the characters before letting the buffer go.
    secret_.fill(QChar(u'\0'));
    secret_.clear();
}

// The plain storage flag matters only in mode 2; a mode such as 0 gives the system hint.
QString ProviderAccessForm::ResolveStorageHint(int mode, bool plainKeyStorage) {
    if (mode == 1) return Text(tov_keys::KeyStorageIsolated);
    if (mode == 2)
        return plainKeyStorage ? Text(tov_keys::KeyStoragePortablePlain)
                               : Text(tov_keys::KeyStoragePortableWindows);
    return Text(tov_keys::KeyStorageSystem);
}

void ProviderAccessForm::setName(const QString& name) {
    if (name_ == name) return;
    name_ = name;
    emit nameChanged();
    emit titleChanged();
}

void ProviderAccessForm::setAddress(const QString& address) {
    if (address_ == address) return;
    address_ = address;
    emit addressChanged();
    emit warnHttpChanged();
}

// warnHttp() reads the parameter when the kind has no address, so its result may change here too.
void ProviderAccessForm::setParameter(const QString& parameter) {
    if (parameter_ == parameter) return;
    parameter_ = parameter;
    emit parameterChanged();
    emit warnHttpChanged();
}

// Only a custom kind is titled by its name; a name of spaces alone falls back to the generic
// endpoint title.
QString ProviderAccessForm::title() const {
    if (!custom()) return ProviderText(kind_.preset);
    return IsBlank(name_) ? Text(tov_keys::CustomEndpoint) : name_;
}

bool ProviderAccessForm::hasKey() const {
    if (use_environment_) return false;
    return custom() || kind_.key_variable.has_value();
}

QString ProviderAccessForm::keyLabel() const {
    return custom() ? Text(tov_keys::OptionalApiKey) : Text(tov_keys::APIKey);
}

QString ProviderAccessForm::parameterLabel() const {
    return kind_.parameter_label ? ProviderText(*kind_.parameter_label) : QString();
}

QString ProviderAccessForm::environmentMessage() const {
    return Text(tov_keys::EnvironmentKeyFound) + ProviderText(kind_.environment_key.value_or(""));
}

QString ProviderAccessForm::modelsHint() const {
    return login() ? Text(tov_keys::ModelsAfterSignIn) : Text(tov_keys::ModelsAfterConnection);
}

bool ProviderAccessForm::warnHttp() const {
    const QUrl url(hasAddress() ? address_.trimmed() : parameter_.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme() != u"http") return false;
    const QString host = url.host();
    if (host.isEmpty()) return false;
    if (host.compare(u"localhost", Qt::CaseInsensitive) == 0) return false;
    const QHostAddress ip(host);
    // A null address means the host is a name and not an IP literal. Names are not looked up, so
    // each one except "localhost" counts as remote.
    return ip.isNull() || !ip.isLoopback();
}

}  // namespace brelk::desktop

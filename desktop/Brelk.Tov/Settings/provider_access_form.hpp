#pragma once

// What the user types on the access step for one catalogue kind: a name, an address, a
// parameter, a key (or the key found in the environment) and the consent to plain http. Read()
// gives the access record the host checks and stores; the typed key is not part of it and
// travels only as the command's secret.
//
//     ProviderAccessForm form(kind, connection, mode, state.plain_key_storage);
//     form.setSecret("sk-...");
//     command.access = form.Read();
//
// The key lives only here: Clear() empties it, and it never reaches a text of the form.
// Interface thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "brelk/tov_contracts/command_reply.hpp"
#include "brelk/tov_contracts/provider_records.hpp"
#include "brelk/tov_contracts/states.hpp"
#include "provider_items.hpp"

namespace brelk::desktop {

class ProviderAccessForm final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged FINAL)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged FINAL)
    Q_PROPERTY(QString parameter READ parameter WRITE setParameter NOTIFY parameterChanged FINAL)
    Q_PROPERTY(QString secret READ secret WRITE setSecret NOTIFY secretChanged FINAL)
    Q_PROPERTY(bool useEnvironment READ useEnvironment WRITE setUseEnvironment NOTIFY
                   useEnvironmentChanged FINAL)
    Q_PROPERTY(bool allowHttp READ allowHttp WRITE setAllowHttp NOTIFY allowHttpChanged FINAL)
    Q_PROPERTY(brelk::desktop::ProviderKindItem kind READ kindItem CONSTANT FINAL)
    Q_PROPERTY(QString storageHint READ storageHint CONSTANT FINAL)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged FINAL)
    Q_PROPERTY(bool custom READ custom CONSTANT FINAL)
    Q_PROPERTY(bool local READ local CONSTANT FINAL)
    Q_PROPERTY(bool login READ login CONSTANT FINAL)
    Q_PROPERTY(bool hasAddress READ hasAddress CONSTANT FINAL)
    Q_PROPERTY(bool hasParameter READ hasParameter CONSTANT FINAL)
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY hasKeyChanged FINAL)
    Q_PROPERTY(QString keyLabel READ keyLabel CONSTANT FINAL)
    Q_PROPERTY(QString parameterLabel READ parameterLabel CONSTANT FINAL)
    Q_PROPERTY(QString environmentMessage READ environmentMessage CONSTANT FINAL)
    Q_PROPERTY(QString modelsHint READ modelsHint CONSTANT FINAL)
    Q_PROPERTY(bool warnHttp READ warnHttp NOTIFY warnHttpChanged FINAL)

  public:
    // `connection` is the connection being edited (none for a new one); `mode` the data
    // folder's mode (1 isolated, 2 portable, else installed); `plainKeyStorage` the provider
    // state's flag.
    ProviderAccessForm(tov::ProviderKind kind, const tov::ProviderConnection* connection, int mode,
                       bool plainKeyStorage, QObject* parent = nullptr);
    ~ProviderAccessForm() override;

    const tov::ProviderKind& Kind() const noexcept { return kind_; }
    const std::optional<std::string>& ConnectionId() const noexcept { return connection_id_; }
    std::optional<std::int64_t> AccessVersion() const noexcept { return access_version_; }

    // The access record to send.
    tov::ProviderAccess Read() const;
    // Switches from the environment's key to a typed one.
    void OwnKey();
    Q_INVOKABLE void ownKey() { OwnKey(); }
    // Empties the typed key.
    void Clear();

    static QString ResolveStorageHint(int mode, bool plainKeyStorage);

    QString name() const { return name_; }
    void setName(const QString& name);
    QString address() const { return address_; }
    void setAddress(const QString& address);
    QString parameter() const { return parameter_; }
    void setParameter(const QString& parameter);
    QString secret() const { return secret_; }
    // Stores the key and announces only the key itself: what is computed from it refreshes
    // when the form announces it.
    void setSecret(const QString& secret) {
        if (secret_ == secret) return;
        secret_ = secret;
        emit secretChanged();
    }
    bool useEnvironment() const noexcept { return use_environment_; }
    void setUseEnvironment(bool use) { use_environment_ = use; }
    bool allowHttp() const noexcept { return allow_http_; }
    void setAllowHttp(bool allow) {
        if (allow_http_ == allow) return;
        allow_http_ = allow;
        emit allowHttpChanged();
    }
    ProviderKindItem kindItem() const { return {kind_}; }
    QString storageHint() const { return storage_hint_; }

    QString title() const;
    bool custom() const { return kind_.kind == tov::provider_kind::custom; }
    bool local() const { return kind_.kind == tov::provider_kind::local; }
    bool login() const { return kind_.kind == tov::provider_kind::login; }
    bool hasAddress() const { return custom() || local(); }
    bool hasParameter() const { return kind_.parameter_label.has_value(); }
    bool hasKey() const;
    QString keyLabel() const;
    QString parameterLabel() const;
    QString environmentMessage() const;
    QString modelsHint() const;
    // Plain http to a host other than this computer: the address (or the parameter, for a
    // kind without an address) is an absolute http URL whose host is not "localhost" nor a
    // loopback address. Advisory only: the host checks addresses itself.
    bool warnHttp() const;

  signals:
    void nameChanged();
    void secretChanged();
    void allowHttpChanged();
    void titleChanged();
    void addressChanged();
    void parameterChanged();
    void warnHttpChanged();
    void useEnvironmentChanged();
    void hasKeyChanged();

  private:
    tov::ProviderKind kind_;
    std::optional<std::string> connection_id_;
    std::optional<std::int64_t> access_version_;
    QString name_;
    QString address_;
    QString parameter_;
    QString secret_;
    bool use_environment_ = false;
    bool allow_http_ = false;
    QString storage_hint_;
};

}  // namespace brelk::desktop

#pragma once

// The QML engine's network access: only the program's own resources and local files load;
// every other URL (a remote image a text might name, a web font) is refused without a request
// leaving the machine. Counts what it refused and what it let through.

#include <QNetworkAccessManager>
#include <QQmlNetworkAccessManagerFactory>
#include <atomic>
#include <memory>

namespace brelk::desktop::theme {

struct NetworkCounts {
    std::atomic<int> allowed{0};
    std::atomic<int> refused{0};
};

class LocalOnlyNetworkAccessManager : public QNetworkAccessManager {
  public:
    LocalOnlyNetworkAccessManager(std::shared_ptr<NetworkCounts> counts, QObject* parent);

    static bool is_local(const QUrl& url);

  protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request,
                                 QIODevice* outgoing) override;

  private:
    std::shared_ptr<NetworkCounts> counts_;
};

class LocalOnlyNetworkFactory : public QQmlNetworkAccessManagerFactory {
  public:
    explicit LocalOnlyNetworkFactory(std::shared_ptr<NetworkCounts> counts)
        : counts_(std::move(counts)) {}
    QNetworkAccessManager* create(QObject* parent) override;

  private:
    std::shared_ptr<NetworkCounts> counts_;
};

}  // namespace brelk::desktop::theme

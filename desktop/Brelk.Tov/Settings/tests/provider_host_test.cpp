// The providers page against a real host with the real agent behind it: the catalogue, a
// custom endpoint (the scripted model server) checked with a key, its model list, a model
// marked, and the connection dropped again. Commands go through the desktop's host client on
// worker threads; replies come back on the interface thread as the shell delivers them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "brelk/test_support/scripted_server.hpp"
#include "host_send.hpp"
#include "provider_settings_view_model.hpp"
#include "real_host.hpp"

namespace brelk::desktop {
namespace {

using test_support::ScriptedResponse;
using test_support::ScriptedServer;

constexpr const char* kKey = "sk-providers-page-5d21";

// Keeps the sender and the page's model as members, so that a test which stops at a failed ASSERT
// still has both taken down in the right order by TearDown.
class ProvidersOnHost : public testing::RealHost {
  protected:
    ProvidersOnHost() : RealHost(BRELK_CODE_PROGRAM) {}

    void TearDown() override {
        // The model goes first, so no page is left to start another command while the sender is
        // being joined. The sender is null when a test ended before calling Send().
        model_.reset();
        if (send_) send_->Join();
    }

    // The shell's provider send: the command for the project, the answer on the interface thread.
    SendCancellableCommand Send() {
        // Built at the first call and then kept, so later calls share one sender and one list of
        // verbs.
        if (!send_) {
            HostInstance instance;
            instance.address = host_->socket().string();
            instance.token = token_;
            send_ = std::make_unique<testing::HostSend>(instance, project_.string());
        }
        return send_->Send();
    }

    // Start receives a completion callback and must hand it to the operation it starts; the result
    // is false when the wait ended without that callback, which the tests turn into a stop with
    // ASSERT_TRUE.
    template <class Start>
    bool Await(Start start) {
        return testing::AwaitDone(std::move(start));
    }

    const std::vector<std::string>& Verbs() const { return send_->verbs; }

    std::unique_ptr<testing::HostSend> send_;
    std::unique_ptr<ProviderSettingsViewModel> model_;
};

TEST_F(ProvidersOnHost, CustomEndpointFromCatalogueToModelsAndBack) {
    ScriptedServer server;
    const std::string listing =
        R"({"object":"list","data":[{"id":"alpha","object":"model"},{"id":"beta","object":"model"}]})";
    // Four equal answers are queued, so the test does not depend on the page asking for the list
    // exactly once.
    for (int i = 0; i < 4; ++i) server.push(ScriptedResponse::body(200, listing));

    model_ = std::make_unique<ProviderSettingsViewModel>(Send(), 0);
    auto& model = *model_;
    ASSERT_TRUE(Await([&](auto done) { model.LoadCatalogAsync(done); }));
    EXPECT_EQ(model.catalogError(), QString());
    EXPECT_FALSE(model.searching());
    const auto& catalogue = model.Catalogue();
    const auto custom = std::ranges::find(catalogue, "custom", &tov::ProviderKind::kind);
    ASSERT_NE(custom, catalogue.end());
    EXPECT_TRUE(model.showCatalog());
    // More than one group shows that the real catalogue holds other kinds besides the custom
    // endpoint.
    EXPECT_GT(model.Groups().size(), 1u);

    model.Pick(*custom);
    ASSERT_TRUE(model.showAccess());
    ProviderAccessForm& form = *model.form();
    form.setAddress(QString::fromStdString(server.url("/v1")));
    form.setSecret(QString::fromUtf8(kKey));
    EXPECT_FALSE(form.warnHttp());
    ASSERT_TRUE(Await([&](auto done) { model.VerifyAsync(done); }));
    // Stops here with the page's own message when the check failed, since the next line
    // dereferences the current connection.
    ASSERT_TRUE(model.showModels()) << model.message().toStdString();
    const tov::ProviderConnection* connection = model.State().find(*model.Current());
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->status, "ok");
    EXPECT_EQ(model.message(), QStringLiteral("Model list just retrieved from the provider."));
    ASSERT_EQ(model.Rows().size(), 2u);
    EXPECT_EQ(model.Rows().at(0).Model.id, "alpha");
    EXPECT_EQ(model.Rows().at(1).Model.id, "beta");
    // Both models of the listing are counted, and none is marked until the user chooses one.
    EXPECT_EQ(model.countLabel(), QStringLiteral("0 of 2 selected"));
    EXPECT_TRUE(model.noMarks());
    // The key reached the server, and no text of the page.
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // The key typed into the form must arrive as a bearer token in the very first request, so
    // access is not first tried without it.
    EXPECT_EQ(requests.front().header("authorization").value_or(""), std::string("Bearer ") + kKey);
    EXPECT_EQ(model.message().indexOf(QString::fromUtf8(kKey)), -1);

    ASSERT_TRUE(Await([&](auto done) {
        model.ModelAsync(model.Rows().at(0), "provider-mark", std::nullopt, done);
    }));
    EXPECT_EQ(Verbs().back(), "provider-mark");
    EXPECT_EQ(model.message(), QString());
    EXPECT_TRUE(model.Rows().at(0).Model.marked);
    EXPECT_FALSE(model.Rows().at(1).Model.marked);
    EXPECT_EQ(model.countLabel(), QStringLiteral("1 of 2 selected"));
    EXPECT_FALSE(model.noMarks());

    // Remembers how many verbs were sent so far, so the comparison below covers just what the
    // disconnect caused.
    const auto before = Verbs().size();
    ASSERT_TRUE(Await([&](auto done) { model.DisconnectAsync(done); }));
    EXPECT_TRUE(model.showCatalog());
    EXPECT_TRUE(model.State().connections.empty());
    const std::vector<std::string> after(Verbs().begin() + static_cast<std::ptrdiff_t>(before),
                                         Verbs().end());
    // One disconnect leads to three commands: the drop, a fresh catalogue and a new discovery. The
    // wait above has to last until the discovery was sent, otherwise the list would be shorter
    // here.
    EXPECT_EQ(after,
              (std::vector<std::string>{"provider-drop", "provider-catalog", "provider-discover"}));
    EXPECT_EQ(model.catalogError(), QString());
    EXPECT_FALSE(model.Catalogue().empty());
}

}  // namespace
}  // namespace brelk::desktop

int main(int argc, char** argv) {
    // Replies are delivered through Qt's event loop, which needs an application object before the
    // first test waits for one.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

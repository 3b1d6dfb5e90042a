// Tests of the providers page's model over a scripted send: the access form and list rows,
// adopting provider states, the wizard's steps, the operations and their messages, per-model
// context sizes, the texts of the models step, the catalogue load and the typed key's life.
// Run one class by name: brelk-tov-settings-tests StepsTest.

#include <QCoreApplication>
#include <QJSEngine>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "provider_fixtures.hpp"
#include "test_runner.hpp"

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

// Lets optional integers be stored in a QVariant, which QTest's data columns and QFETCH need for
// the context size tests.
Q_DECLARE_METATYPE(std::optional<std::int32_t>)

namespace {

// Storage mode passed to the forms and models. In the StorageHint rows below, 1 is isolated and 2
// is portable, while 0 and the unlisted 5 give the system credential store text.
constexpr int kInstalled = 0;

// Shown after a check or refresh that brought models. Several tests compare against it, and an
// empty listing must take it away again.
const QString kModelListReceived = QStringLiteral("Model list just retrieved from the provider.");
const QString kChecking = QString::fromUtf8("Checking access and fetching the model list…");

// A model whose catalogue is loaded (discovery found nothing new) and which holds `state`.
struct Page {
    // Declared before the model so that it is destroyed after it: the model holds a send function
    // that points back into this object.
    ScriptedSend send;
    std::unique_ptr<ProviderSettingsViewModel> model;

    explicit Page(tov::ProviderState state = {},
                  std::vector<tov::ProviderKind> kinds = Catalogue()) {
        model = std::make_unique<ProviderSettingsViewModel>(send.Function(), kInstalled);
        // Loading sends the catalogue request. Answering it makes the model send the discovery
        // request, so the second ReplyLast below answers a different call from the first. The
        // state is applied last, when no request is open any more.
        model->LoadCatalogAsync();
        send.ReplyLast(CatalogReply(kinds));
        send.ReplyLast(CatalogReply({}));
        model->Apply(state);
    }

    ProviderSettingsViewModel* operator->() const { return model.get(); }
    // Leaves out the two requests the constructor answered, the catalogue and the discovery, so a
    // test counts from zero. A test that reloads the catalogue has to count the new requests too.
    std::size_t Sent() const { return send.Count() - 2; }
};

tov::ProviderKind KindOf(const std::string& preset) {
    for (const auto& kind : Catalogue())
        if (kind.preset == preset) return kind;
    // An unknown preset gives an empty kind rather than a failure, so a mistyped name shows up
    // later as odd form contents.
    return {};
}

// Turns the three visibility flags into one word, so a test can compare the wizard's step in one
// line. The first flag that is set wins; "none" would mean that the page shows no step at all.
QString Step(const ProviderSettingsViewModel& model) {
    if (model.showAccess()) return QStringLiteral("access");
    if (model.showModels()) return QStringLiteral("models");
    return model.showCatalog() ? QStringLiteral("provider") : QStringLiteral("none");
}

// Records the names of the change signals an object raises, in order.
class SignalOrder : public QObject {
    Q_OBJECT

  public:
    // Connects to each signal the source's own class declares under a name ending in "Changed".
    // Starting at methodOffset() skips the inherited ones, among them QObject's objectNameChanged,
    // which would otherwise be recorded too.
    explicit SignalOrder(QObject* source) {
        const QMetaObject* meta = source->metaObject();
        // The slot is looked up by its signature text, so it must stay a slot named Record without
        // parameters. Taking no parameters is also what lets it be connected to signals with any
        // arguments.
        const QMetaMethod record = metaObject()->method(metaObject()->indexOfSlot("Record()"));
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name().endsWith("Changed"))
                connect(source, method, this, record);
        }
    }
    QStringList names;

  public slots:
    void Record() {
        // sender() and senderSignalIndex() are valid only while the slot runs because of a signal,
        // so Record must not be called directly. The suffix is cut off, which turns "foundChanged"
        // into "found".
        const QByteArray name = sender()->metaObject()->method(senderSignalIndex()).name();
        names << QString::fromLatin1(name.left(name.size() - int(qstrlen("Changed"))));
    }
};

}  // namespace

class FormTest : public QObject {
    Q_OBJECT

  private slots:
    // A null connection means a new one: address and parameter come from the kind, the name stays
    // empty and there is no id or version to send. The title then falls back to the preset's name.
    void NewConnectionStartsFromTheKind() {
        auto kind = KindOf("ollama");
        ProviderAccessForm form(kind, nullptr, kInstalled, false);
        QCOMPARE(form.name(), QString());
        QCOMPARE(form.address(), QStringLiteral("http://localhost:11434/v1"));
        QCOMPARE(form.parameter(), QString());
        QCOMPARE(form.secret(), QString());
        QVERIFY(!form.allowHttp());
        QVERIFY(!form.useEnvironment());
        // A local kind asks for an address and not for a key, and this one has no parameter label,
        // so the parameter field stays hidden.
        QVERIFY(form.local() && form.hasAddress() && !form.hasParameter() && !form.hasKey());
        QVERIFY(!form.ConnectionId() && !form.AccessVersion());
        QCOMPARE(form.title(), QStringLiteral("ollama"));
        QCOMPARE(form.keyLabel(), QStringLiteral("API key"));
        QCOMPARE(form.modelsHint(), QStringLiteral("The list will appear after connecting."));

        auto azure = KindOf("azure");
        // The default is set on a copy of the kind, and the form must show it as if it had been
        // typed.
        azure.parameter_default = "eastus";
        ProviderAccessForm withDefault(azure, nullptr, kInstalled, false);
        QCOMPARE(withDefault.parameter(), QStringLiteral("eastus"));
        QVERIFY(withDefault.hasParameter());
        QCOMPARE(withDefault.parameterLabel(), QStringLiteral("Resource"));
    }

    void EnvironmentKeyIsUsedUntilOwnKey() {
        ProviderAccessForm form(KindOf("anthropic"), nullptr, kInstalled, false);
        QVERIFY(form.useEnvironment());
        QVERIFY(!form.hasKey());
        QCOMPARE(form.environmentMessage(),
                 QStringLiteral("Key found in environment variable ANTHROPIC_API_KEY"));
        // Both spies start after construction, so they count only what OwnKey raises: one change
        // of the flag and one of the key field that appears because of it.
        QSignalSpy use(&form, &ProviderAccessForm::useEnvironmentChanged);
        QSignalSpy key(&form, &ProviderAccessForm::hasKeyChanged);
        form.OwnKey();
        QVERIFY(!form.useEnvironment());
        QVERIFY(form.hasKey());
        QCOMPARE(use.count(), 1);
        QCOMPARE(key.count(), 1);
        QVERIFY(!form.Read().use_environment);

        // Without an environment key the flag is off whatever the connection says.
        auto connection = Connection("c1", "openai");
        // The openai kind has no key in the environment, so a flag stored in the connection must
        // not switch the form to a key that is not there.
        connection.access.use_environment = true;
        ProviderAccessForm openai(KindOf("openai"), &connection, kInstalled, false);
        QVERIFY(!openai.useEnvironment());
    }

    // Opening a form on an existing connection copies its access into the fields, and Read must
    // give the same values back. If a field were lost on the way, saving an unrelated edit would
    // change the connection.
    void EditingKeepsTheConnectionsAccess() {
        auto connection = Connection("c1", "custom");
        connection.access.name = "lab";
        connection.access.address = "http://10.0.0.5:8000/v1";
        connection.access.parameter = "p";
        connection.access.allow_http = true;
        // Differs from the 3 that the fixture sets, so the comparison below proves that the form
        // took the version from this connection.
        connection.access_version = 7;
        ProviderAccessForm form(KindOf("custom"), &connection, kInstalled, false);
        QCOMPARE(form.name(), QStringLiteral("lab"));
        QCOMPARE(form.address(), QStringLiteral("http://10.0.0.5:8000/v1"));
        QCOMPARE(form.parameter(), QStringLiteral("p"));
        QVERIFY(form.allowHttp());
        // The key is not filled in when a connection is edited; the field starts blank as in a new
        // form.
        QCOMPARE(form.secret(), QString());
        QCOMPARE(*form.ConnectionId(), std::string("c1"));
        QCOMPARE(*form.AccessVersion(), std::int64_t(7));
        QCOMPARE(form.title(), QStringLiteral("lab"));
        // A custom endpoint may work without a key, so the label says optional while the field is
        // still shown.
        QCOMPARE(form.keyLabel(), QStringLiteral("API key (optional)"));
        QVERIFY(form.hasKey());

        const tov::ProviderAccess access = form.Read();
        QCOMPARE(access.preset, std::string("custom"));
        QCOMPARE(access.name, std::string("lab"));
        QCOMPARE(*access.address, std::string("http://10.0.0.5:8000/v1"));
        QCOMPARE(*access.parameter, std::string("p"));
        QVERIFY(access.allow_http);
        QVERIFY(!access.use_environment);

        // Environment use is kept from the connection for a kind with an environment key.
        auto anthropic = Connection("c2", "anthropic");
        // The kind does offer an environment key here, but the connection was set up with its own.
        // The connection's choice wins, otherwise editing would silently switch the key.
        anthropic.access.use_environment = false;
        ProviderAccessForm own(KindOf("anthropic"), &anthropic, kInstalled, false);
        QVERIFY(!own.useEnvironment());
        QVERIFY(own.hasKey());
    }

    void TitleOfCustomForms() {
        ProviderAccessForm form(KindOf("custom"), nullptr, kInstalled, false);
        QCOMPARE(form.title(), QStringLiteral("custom endpoint"));
        QSignalSpy name(&form, &ProviderAccessForm::nameChanged);
        QSignalSpy title(&form, &ProviderAccessForm::titleChanged);
        // A name of spaces counts as no name for the title, which keeps its fallback text.
        form.setName(QStringLiteral("   "));
        QCOMPARE(form.title(), QStringLiteral("custom endpoint"));
        form.setName(QStringLiteral("my box"));
        QCOMPARE(form.title(), QStringLiteral("my box"));
        QCOMPARE(name.count(), 2);
        // Two changes of the name raise two title changes, although the first one, to three
        // spaces, left the title's text as it was. The signal follows the name and does not
        // compare titles.
        QCOMPARE(title.count(), 2);
    }

    void ParameterIsReadWithoutAField() {
        auto kind = KindOf("openai");
        kind.parameter_default = "org-1";
        ProviderAccessForm form(kind, nullptr, kInstalled, false);
        // The kind has a default parameter but no label, so no field is shown, and yet the value
        // has to be part of the access that is sent.
        QVERIFY(!form.hasParameter());
        QCOMPARE(*form.Read().parameter, std::string("org-1"));
        // The address is present but empty for a cloud kind, which is not the same as an absent
        // value; code that reads it must test for both.
        QVERIFY(form.Read().address && form.Read().address->empty());
    }

    void WarnHttp_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("warns");
        QTest::newRow("remote http") << "custom"
                                     << "http://example.com/v1" << true;
        // The scheme is compared without regard to case, so writing it in capitals does not avoid
        // the warning.
        QTest::newRow("remote http upper-case scheme") << "custom"
                                                       << "HTTP://example.com/v1" << true;
        // An address inside a private network still warns, because the key would cross that
        // network unencrypted.
        QTest::newRow("private address") << "custom"
                                         << "http://10.0.0.5:8000" << true;
        QTest::newRow("localhost") << "custom"
                                   << "http://localhost:8080/v1" << false;
        QTest::newRow("LocalHost") << "custom"
                                   << "http://LocalHost:8080" << false;
        // The whole host name has to match: a name that merely starts with "localhost" belongs to
        // another machine.
        QTest::newRow("localhost.example.com") << "custom"
                                               << "http://localhost.example.com" << true;
        QTest::newRow("127.0.0.1") << "custom"
                                   << "http://127.0.0.1:1234/v1" << false;
        // Any address that begins with 127 is loopback, not just 127.0.0.1.
        QTest::newRow("127.8.9.10") << "custom"
                                    << "http://127.8.9.10" << false;
        QTest::newRow("[::1]") << "custom"
                               << "http://[::1]:8080/v1" << false;
        // For IPv6 just ::1 is loopback, so the neighbouring ::2 warns.
        QTest::newRow("[::2]") << "custom"
                               << "http://[::2]:8080/v1" << true;
        QTest::newRow("https") << "custom"
                               << "https://example.com/v1" << false;
        // Without a scheme the text is not an http address yet, so a half-typed address does not
        // warn.
        QTest::newRow("relative") << "custom"
                                  << "example.com/v1" << false;
        // The space makes the host invalid; text that cannot be parsed as an address gives no
        // warning.
        QTest::newRow("not a url") << "custom"
                                   << "http://exa mple.com" << false;
        QTest::newRow("empty") << "custom"
                               << "" << false;
        QTest::newRow("local kind uses the address") << "local"
                                                     << "http://192.168.1.2:11434" << true;
        // A cloud kind has no address field, so an address typed as its parameter is the one to
        // judge.
        QTest::newRow("cloud kind uses the parameter") << "cloud"
                                                       << "http://proxy.example.com" << true;
    }

    void WarnHttp() {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(bool, warns);
        auto k = Kind("x", kind.toStdString());
        // Every kind in the rows gets a parameter label, so the parameter field exists next to the
        // address wherever the kind has one.
        k.parameter_label = "Endpoint";
        ProviderAccessForm form(k, nullptr, kInstalled, false);
        // The field that should be ignored is filled with an address that would warn. A row that
        // expects no warning, such as localhost, therefore fails if the form judges the wrong
        // field.
        if (form.hasAddress()) {
            form.setParameter(QStringLiteral("http://example.com"));
            form.setAddress(text);
        } else {
            form.setAddress(QStringLiteral("http://example.com"));
            form.setParameter(text);
        }
        QCOMPARE(form.warnHttp(), warns);
    }

    void ChangesRaiseWarnHttp() {
        ProviderAccessForm form(KindOf("custom"), nullptr, kInstalled, false);
        QSignalSpy warn(&form, &ProviderAccessForm::warnHttpChanged);
        QSignalSpy address(&form, &ProviderAccessForm::addressChanged);
        QSignalSpy parameter(&form, &ProviderAccessForm::parameterChanged);
        form.setAddress(QStringLiteral("http://example.com"));
        form.setParameter(QStringLiteral("x"));
        QCOMPARE(address.count(), 1);
        QCOMPARE(parameter.count(), 1);
        // Both setters raise the warning's signal. The parameter "x" does not alter the result for
        // a custom kind, but either field can be the judged one, so the form announces both.
        QCOMPARE(warn.count(), 2);
    }

    void StorageHint_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("plain");
        QTest::addColumn<QString>("hint");
        const QString isolated =
            QStringLiteral("In isolated mode, the key is stored in host memory.");
        const QString plain = QStringLiteral(
            "The system keychain is unavailable. The key is stored unencrypted in secrets.json "
            "inside the portable "
            "data folder.");
        const QString portable = QStringLiteral(
            "In portable mode, the key is stored encrypted in secrets.dat inside the portable data "
            "folder, sealed "
            "with a key that only your user account can read.");
        const QString system = QStringLiteral("The key is stored in the system credential store.");
        QTest::newRow("isolated") << 1 << false << isolated;
        // Isolated mode is decided before the plain flag is looked at: nothing is written to disk,
        // so the lack of a keychain does not matter.
        QTest::newRow("isolated, plain") << 1 << true << isolated;
        QTest::newRow("portable, plain") << 2 << true << plain;
        QTest::newRow("portable") << 2 << false << portable;
        QTest::newRow("installed") << 0 << false << system;
        // The plain flag changes the text in portable mode alone; an installed program names the
        // system store either way.
        QTest::newRow("installed, plain") << 0 << true << system;
        // A mode without a text of its own falls back to the system store's text.
        QTest::newRow("other") << 5 << true << system;
    }

    void StorageHint() {
        QFETCH(int, mode);
        QFETCH(bool, plain);
        QFETCH(QString, hint);
        // The static function and a form built with the same mode and flag must agree.
        QCOMPARE(ProviderAccessForm::ResolveStorageHint(mode, plain), hint);
        QCOMPARE(ProviderAccessForm(KindOf("openai"), nullptr, mode, plain).storageHint(), hint);
    }

    void ConnectionStatus_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("marked");
        QTest::addColumn<QString>("text");
        // Error and unverified hide the number of marked models; the row has two marked and still
        // reads "access error". Other statuses, even an unknown one such as "busy", show the
        // number.
        QTest::newRow("error") << "error" << 2 << "access error";
        QTest::newRow("unverified") << "unverified" << 1 << "not verified";
        QTest::newRow("ok, two marked") << "ok" << 2 << "Models selected: 2";
        QTest::newRow("ok, none marked") << "ok" << 0 << "no models selected";
        QTest::newRow("other, one marked") << "busy" << 1 << "Models selected: 1";
    }

    void ConnectionStatus() {
        QFETCH(QString, status);
        QFETCH(int, marked);
        QFETCH(QString, text);
        // The number is spread over the models: 0 marks none, 1 marks a, and 2 marks a and b. The
        // third model stays unmarked, so counting all models instead of the marked ones would give
        // 3 and fail.
        auto connection = Connection("c", "openai", status.toStdString(),
                                     {Model("a", marked > 0), Model("b", marked > 1), Model("c")});
        QCOMPARE((ConnectionItem{connection, false}).Status(), text);
    }

    void ItemsCompareByValue() {
        const ModelItem a{Model("m", true), "c1", false};
        const ModelItem b{Model("m", true), "c1", false};
        QVERIFY(a == b);
        // The default is offered for a model that is marked and is not the default already. The
        // three checks from here on change one condition at a time.
        QVERIFY(a.OfferDefault());
        QVERIFY(!(a == ModelItem{Model("m", true), "c1", true}));
        QVERIFY(!(ModelItem{Model("m", true), "c1", true}).OfferDefault());
        QVERIFY(!(ModelItem{Model("m"), "c1", false}).OfferDefault());
        QVERIFY(a.ToString().starts_with("ModelItem { Model = "));

        const auto items = std::make_shared<const std::vector<CatalogItem>>(
            std::vector{CatalogItem{KindOf("openai"), "openai"}});
        // Holds equal items in a separate vector, to tell a comparison of contents from a
        // comparison of pointers.
        const auto copy = std::make_shared<const std::vector<CatalogItem>>(*items);
        const CatalogGroup first{"Cloud", items, 1};
        QVERIFY(first == (CatalogGroup{"Cloud", items, 1}));
        // Groups compare the pointer to their items, not the items themselves, so an equal copy
        // counts as a change. Code that wants to keep a group unchanged must therefore pass on the
        // same vector.
        QVERIFY(!(first == CatalogGroup{"Cloud", copy, 1}));
        // The rank takes part in ordering the groups and is left out of their text.
        QCOMPARE(first.ToString().find("Rank"), std::string::npos);

        QVERIFY((ConnectionItem{Connection("c", "openai"), true}) ==
                (ConnectionItem{Connection("c", "openai"), true}));
    }
};

class ApplyTest : public QObject {
    Q_OBJECT

  private slots:
    // A newer revision is adopted and an older one is not. At the same revision the number of
    // connections decides: against the two held, one or three are adopted and two are ignored,
    // even though their contents differ.
    void RevisionRules_data() {
        QTest::addColumn<int>("revision");
        QTest::addColumn<int>("connections");
        QTest::addColumn<bool>("adopted");
        // Held: revision 5 with two connections.
        QTest::newRow("lower revision") << 4 << 3 << false;
        QTest::newRow("same revision, same count") << 5 << 2 << false;
        QTest::newRow("same revision, one fewer") << 5 << 1 << true;
        QTest::newRow("same revision, one more") << 5 << 3 << true;
        QTest::newRow("newer revision") << 6 << 2 << true;
    }

    void RevisionRules() {
        QFETCH(int, revision);
        QFETCH(int, connections);
        QFETCH(bool, adopted);
        Page page(State(5, {Connection("a", "openai"), Connection("b", "anthropic")}));
        std::vector<tov::ProviderConnection> next;
        // The new connections are called n0, n1 and so on, unlike the held a and b, so comparing
        // the lists shows which state the page kept.
        for (int i = 0; i < connections; ++i)
            next.push_back(Connection("n" + std::to_string(i), "ollama"));
        QSignalSpy changed(page.model.get(), &ProviderSettingsViewModel::connectionsChanged);
        page->Apply(State(revision, next));
        QCOMPARE(page->State().connections == next, adopted);
        // An ignored state must not raise the signal either, or the views would rebuild for
        // nothing.
        QCOMPARE(changed.count(), adopted ? 1 : 0);
    }

    void LosingTheCurrentConnectionReturnsToTheCatalogue() {
        Page page(State(1, {Connection("a", "openai"), Connection("b", "anthropic")}));
        page->Navigate("a", nullptr);
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
        // A change to another connection, here b turning to error, must not throw the user out of
        // the models of a.
        page->Apply(State(2, {Connection("a", "openai"), Connection("b", "anthropic", "error")}));
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
        // Now a itself is gone, so the models step has nothing to show and the page must also
        // forget the current connection.
        page->Apply(State(3, {Connection("b", "anthropic")}));
        QCOMPARE(Step(*page.model), QStringLiteral("provider"));
        QVERIFY(!page->Current());
    }

    void EmptyListingClearsTheReceivedMessage() {
        Page page(State(1, {Connection("a", "openai", "ok", {Model("m1")})}));
        page->Navigate("a", nullptr);
        page->RefreshAsync();
        auto listed = Connection("a", "openai", "ok", {Model("m1"), Model("m2")});
        // The refresh is answered with two models, which puts the received message on the page;
        // without this step the check for an empty message at the end would prove nothing.
        page.send.ReplyLast(Reply(State(2, {listed})));
        QCOMPARE(page->message(), kModelListReceived);
        // A later state where the provider listed nothing.
        auto empty = Connection("a", "openai", "ok");
        // Zero is a count the provider gave, unlike an unset count, which means that the host
        // reported none.
        empty.listed_count = 0;
        page->Apply(State(3, {empty}));
        QCOMPARE(page->message(), QString());
    }

    void RowsFollowTheStateAndTheFilters() {
        auto connection = Connection("a", "openai", "ok",
                                     {Model("gpt-5", true), Model("gpt-4o"), Model("o3", true)});
        // The display name is what makes the search for "four" find this model, as its id does not
        // contain the word.
        connection.models[1].display_name = "GPT Four O";
        auto state = State(1, {connection});
        // The default choice is a pair of connection and model. Just the row of o3 in connection a
        // may carry the default mark.
        state.default_choice = tov::ModelChoice{};
        state.default_choice->connection = "a";
        state.default_choice->model = "o3";
        Page page(state);
        page->Navigate("a", nullptr);
        QCOMPARE(int(page->Rows().size()), 3);
        QVERIFY(page->Rows().at(2).IsDefault);
        QVERIFY(!page->Rows().at(0).IsDefault);

        // The query is trimmed and compared without regard to case, so "  four " finds "GPT Four
        // O".
        page->setQuery(QStringLiteral("  four "));
        QCOMPARE(int(page->Rows().size()), 1);
        QCOMPARE(page->Rows().at(0).Model.id, std::string("gpt-4o"));
        page->setQuery(QStringLiteral("GPT"));
        QCOMPARE(int(page->Rows().size()), 2);
        // Both filters apply together: "GPT" leaves gpt-5 and gpt-4o, and of these gpt-5 alone is
        // marked.
        page->setOnlyMarked(true);
        QCOMPARE(int(page->Rows().size()), 1);
        // Clearing the query leaves the mark filter on, which gives the two marked models, gpt-5
        // and o3.
        page->setQuery({});
        QCOMPARE(int(page->Rows().size()), 2);

        // The same state again changes no row.
        QSignalSpy rows(page->rows(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(page->rows(), &QAbstractItemModel::rowsInserted);
        auto again = state;
        // The revision has to rise, because an equal revision with an equal count is ignored and
        // the rows would not be compared at all.
        again.revision = 2;
        page->Apply(again);
        QCOMPARE(rows.count(), 0);
        QCOMPARE(inserted.count(), 0);
    }
};

class StepsTest : public QObject {
    Q_OBJECT

  private slots:
    // Walks one page through the wizard in a single run, so each step starts from what the
    // previous one left behind. The order of the blocks matters: the states' revisions rise from 1
    // to 3 and later blocks use the connections of the last one.
    void Transitions() {
        Page page(State(1, {Connection("o", "openai"), Connection("c", "custom")}));
        QCOMPARE(Step(*page.model), QStringLiteral("provider"));
        QCOMPARE(page->stepLabel(), QStringLiteral("1 Provider"));
        QCOMPARE(page->accessStep(), QStringLiteral("2 Access"));

        // A connected preset opens its models.
        page->Pick(KindOf("openai"));
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
        QCOMPARE(page->current(), QStringLiteral("o"));
        QCOMPARE(page->stepLabel(), QString::fromUtf8("✓ 1 Provider"));
        QCOMPARE(page->accessStep(), QString::fromUtf8("✓ 2 Access"));
        // Its models step is checked once a model is marked for use, not while one is only listed.
        QCOMPARE(page->modelsStep(), QStringLiteral("3 Models"));
        // A listed model that is not marked leaves the step open. The custom connection is
        // repeated in each state, because a state replaces the whole list of connections.
        page->Apply(State(
            2, {Connection("o", "openai", "ok", {Model("gpt-5")}), Connection("c", "custom")}));
        QCOMPARE(page->modelsStep(), QStringLiteral("3 Models"));
        page->Apply(State(3, {Connection("o", "openai", "ok", {Model("gpt-5", true)}),
                              Connection("c", "custom")}));
        QCOMPARE(page->modelsStep(), QString::fromUtf8("✓ 3 Models"));
        QCOMPARE(page->title(), QStringLiteral("openai"));
        // Back from the models goes to the catalogue.
        page->Back();
        QCOMPARE(Step(*page.model), QStringLiteral("provider"));

        // Custom always opens a new form, even with a custom connection.
        page->Pick(KindOf("custom"));
        QCOMPARE(Step(*page.model), QStringLiteral("access"));
        // No id in the form means that submitting it makes a second custom connection and leaves
        // the first one alone.
        QVERIFY(!page->form()->ConnectionId());
        QCOMPARE(page->stepLabel(), QString::fromUtf8("✓ 1 Provider"));
        QCOMPARE(page->accessStep(), QStringLiteral("2 Access"));
        // Back from a new form goes to the catalogue.
        page->Back();
        QCOMPARE(Step(*page.model), QStringLiteral("provider"));

        // Another kind opens a new form.
        page->Pick(KindOf("ollama"));
        QCOMPARE(Step(*page.model), QStringLiteral("access"));
        QCOMPARE(page->form()->Kind().preset, std::string("ollama"));

        // The shell opens a connection; edit opens its form; back returns to its models.
        page->Navigate("o", nullptr);
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
        page->Edit();
        QCOMPARE(Step(*page.model), QStringLiteral("access"));
        QCOMPARE(*page->form()->ConnectionId(), std::string("o"));
        // While the form of an existing connection is open, that connection stays current, which
        // is how Back knows where to return.
        QCOMPARE(page->current(), QStringLiteral("o"));
        page->Back();
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
        QCOMPARE(page->current(), QStringLiteral("o"));
    }

    // The connection's preset is not in the catalogue, so there is no kind to build a form from.
    // Edit must then leave the page where it is, and do the same when no connection is current.
    void EditNeedsTheConnectionsKind() {
        Page page(State(1, {Connection("x", "gone")}));
        page->Navigate("x", nullptr);
        page->Edit();
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
        page->Navigate(std::nullopt, nullptr);
        page->Edit();
        QCOMPARE(Step(*page.model), QStringLiteral("provider"));
    }

    void NavigateResetsTheInputs() {
        Page page(State(1, {Connection("o", "openai")}));
        // Each input gets a value other than its default, so a field that Navigate forgets to
        // reset is noticed.
        page->setSearch(QStringLiteral("open"));
        page->setQuery(QStringLiteral("gpt"));
        page->setOnlyMarked(true);
        page->setConfirm(true);
        page->setNewModel(QStringLiteral("m"));
        QSignalSpy found(page.model.get(), &ProviderSettingsViewModel::foundChanged);
        page->Navigate("o", nullptr);
        QCOMPARE(page->search(), QString());
        QCOMPARE(page->query(), QString());
        QVERIFY(!page->onlyMarked());
        QVERIFY(!page->confirm());
        QCOMPARE(page->newModel(), QString());
        // Clearing the search changes which discovered kinds are shown, so the views must hear of
        // it. The test asks for at least one signal, as the exact number does not matter here.
        QVERIFY(found.count() >= 1);
    }

    void QuickChecksAFormThatNeedsNothingMore_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<bool>("checks");
        QTest::newRow("no parameter") << "ollama"
                                      << "" << true;
        QTest::newRow("parameter filled in") << "azure"
                                             << "eastus" << true;
        // Azure asks for a parameter and has no default, so a check sent now would be incomplete.
        // The form opens and waits for the user.
        QTest::newRow("parameter missing") << "azure"
                                           << "" << false;
    }

    void QuickChecksAFormThatNeedsNothingMore() {
        QFETCH(QString, preset);
        QFETCH(QString, parameter);
        QFETCH(bool, checks);
        auto kind = KindOf(preset.toStdString());
        // A value found for the parameter is passed as the kind's default, which the form then
        // takes over as if it were typed.
        if (!parameter.isEmpty()) kind.parameter_default = parameter.toStdString();
        kind.found = "found on this computer";
        Page page;
        page->QuickAsync(kind);
        QCOMPARE(Step(*page.model), QStringLiteral("access"));
        QCOMPARE(page.Sent(), std::size_t(checks ? 1 : 0));
        if (!checks) return;
        QCOMPARE(page.send.Last().Command.action, std::string("provider-check"));
        auto connection = Connection("new", preset.toStdString(), "ok", {Model("m")});
        // The reply brings the new state and the id of the connection just made. The id tells the
        // page which connection's models to open; the state must contain it.
        page.send.ReplyLast(Reply(State(1, {connection}), "new"));
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
        QCOMPARE(page->current(), QStringLiteral("new"));
    }

    void QuickOnAConnectedPresetSendsNothing() {
        Page page(State(1, {Connection("o", "openai")}));
        page->QuickAsync(KindOf("openai"));
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
        // The preset has a connection already, so its models open just as Pick would do, and no
        // second check is sent.
        QCOMPARE(page.Sent(), std::size_t(0));
    }
};

class RunTest : public QObject {
    Q_OBJECT

  private slots:
    void MessagesPerVerb_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<QString>("message");
        QTest::newRow("check") << "provider-check" << kChecking;
        QTest::newRow("login") << "provider-login"
                               << QString::fromUtf8("Waiting for browser sign-in…");
        QTest::newRow("refresh") << "provider-refresh" << kChecking;
        // Verbs without a waiting text leave the message empty while they run; the busy flag is
        // then the one sign of work.
        QTest::newRow("save") << "provider-save" << QString();
        QTest::newRow("drop") << "provider-drop" << QString();
        QTest::newRow("add") << "provider-add-model" << QString();
        QTest::newRow("mark") << "provider-mark" << QString();
    }

    // Brings the page to a place where each verb can be started, then checks the running operation
    // and its failure. The last recorded command must be the row's verb, which shows that the
    // method sent the right one.
    void MessagesPerVerb() {
        QFETCH(QString, verb);
        QFETCH(QString, message);
        Page page(
            State(1, {Connection("o", "openai", "ok", {Model("m")}), Connection("x", "codex")}));
        const std::string v = verb.toStdString();
        const ModelItem item{Model("m"), "o", false};
        if (v == "provider-check" || v == "provider-save") {
            // Ollama has no connection in this state, so Pick opens a form that can be submitted.
            // Picking openai would open its models instead.
            page->Pick(KindOf("ollama"));
            page->SubmitAsync(v);
        } else if (v == "provider-login") {
            // Codex is connected as x, so Pick would go to its models; handing Navigate a form
            // made here opens the access step regardless. The page takes ownership of the form.
            page->Navigate(std::nullopt, std::make_unique<ProviderAccessForm>(
                                             KindOf("codex"), nullptr, kInstalled, false));
            // The page chooses the verb by the form's kind: the same call sends provider-check for
            // a key form and provider-login for this sign-in form.
            page->VerifyAsync();
        } else {
            page->Navigate("o", nullptr);
            if (v == "provider-refresh") page->RefreshAsync();
            if (v == "provider-drop") page->DisconnectAsync();
            if (v == "provider-add-model") page->AddAsync();
            if (v == "provider-mark") page->ModelAsync(item, v);
        }
        QCOMPARE(page.send.Last().Command.action, v);
        QVERIFY(page->busy());
        QCOMPARE(page->message(), message);
        page.send.Fail(page.send.Count() - 1, "Nope.");
        QVERIFY(!page->busy());
        // Just a refresh puts the error into a longer sentence, because the old list stays on the
        // page and the user should know that it is old. For other verbs the host's text is shown
        // unchanged.
        QCOMPARE(page->message(),
                 v == "provider-refresh"
                     ? QStringLiteral("Refresh failed. Nope. Showing the previous list.")
                     : QStringLiteral("Nope."));
    }

    void VerbFields() {
        auto connection = Connection("o", "openai", "ok", {Model("m", true)});
        // Set apart from the fixture's 3, so the commands below can have got 9 from this
        // connection alone.
        connection.access_version = 9;
        Page page(State(1, {connection}));
        page->Navigate("o", nullptr);
        page->setNewModel(QStringLiteral("gpt-x"));
        page->AddAsync();
        auto add = page.send.Last().Command;
        // The page leaves the project empty; the function that sends the command is the place to
        // fill it in.
        QCOMPARE(add.project, std::string());
        QCOMPARE(*add.connection, std::string("o"));
        QCOMPARE(*add.access_version, std::int64_t(9));
        QCOMPARE(*add.text, std::string("gpt-x"));
        page.send.ReplyLast(Reply());
        // The typed name is cleared once the host has accepted it, even when the reply carries no
        // state.
        QCOMPARE(page->newModel(), QString());

        page->ModelAsync(ModelItem{Model("m", true), "o", false}, "provider-default");
        auto def = page.send.Last().Command;
        QCOMPARE(*def.text, std::string("m"));
        // Fields that belong to other verbs stay unset: choosing the default says nothing about
        // marks or context sizes.
        QVERIFY(!def.marked);
        QVERIFY(!def.context);
        page.send.ReplyLast(Reply());

        // The item is not marked, so the command asks to mark it. The page sends the opposite of
        // the item's present mark.
        page->ModelAsync(ModelItem{Model("n"), "o", false}, "provider-mark");
        QVERIFY(page.send.Last().Command.marked);
        page.send.ReplyLast(Reply());

        // A form sends its connection, access version, access and, when not blank, its key.
        page->Edit();
        // A key field of spaces counts as blank and sends no key at all, so a stray space cannot
        // replace a saved key.
        page->form()->setSecret(QStringLiteral("   "));
        page->VerifyAsync();
        auto check = page.send.Last().Command;
        QCOMPARE(check.action, std::string("provider-check"));
        QCOMPARE(*check.connection, std::string("o"));
        QCOMPARE(*check.access_version, std::int64_t(9));
        QCOMPARE(check.access->preset, std::string("openai"));
        QVERIFY(!check.secret.has_value());
        // A success without an id leaves the form open, which lets the same form be verified again
        // with a key below.
        page.send.ReplyLast(Reply());
        page->form()->setSecret(QStringLiteral("sk-typed-1"));
        page->VerifyAsync();
        QCOMPARE(page.send.Last().Command.secret.reveal(), std::string("sk-typed-1"));
    }

    // An outcome means that the check ran and was answered with a verdict, and then a key form may
    // be saved unchecked and offers a retry. Without an outcome there is no such offer. A sign-in
    // form gets neither, since there is no typed key to save.
    void FailedCheckWithAnOutcome_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("outcome");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<QString>("label");
        QTest::newRow("key form, outcome") << "openai" << true << true << "Retry";
        QTest::newRow("key form, no outcome") << "openai" << false << false << "Verify and connect";
        QTest::newRow("sign-in form, outcome")
            << "codex" << true << false << "Sign in with ChatGPT";
    }

    void FailedCheckWithAnOutcome() {
        QFETCH(QString, preset);
        QFETCH(bool, outcome);
        QFETCH(bool, canSave);
        QFETCH(QString, label);
        Page page;
        page->Pick(KindOf(preset.toStdString()));
        QSignalSpy labels(page.model.get(), &ProviderSettingsViewModel::verifyLabelChanged);
        page->VerifyAsync();
        auto reply = tov::CommandReply::failure("Key rejected.");
        // The outcome is set on a failed reply, so the page must read it next to the error and not
        // just on success.
        if (outcome) reply.outcome = "unauthorized";
        page.send.ReplyLast(reply);
        QCOMPARE(page->canSaveUnchecked(), canSave);
        QCOMPARE(page->verifyLabel(), label);
        QVERIFY(labels.count() >= 1);
        QCOMPARE(Step(*page.model), QStringLiteral("access"));
        QCOMPARE(page->message(), QStringLiteral("Key rejected."));
        // Navigating forgets the offer.
        if (canSave) {
            // Saving takes back the offer as soon as it is sent and clears the old error, so
            // neither lingers while the save runs.
            page->SubmitAsync("provider-save");
            QVERIFY(!page->canSaveUnchecked());
            QCOMPARE(page->message(), QString());
            page.send.ReplyLast(Reply(State(1, {Connection("s", "openai", "unverified")}), "s"));
            QCOMPARE(Step(*page.model), QStringLiteral("models"));
            // The connection was saved without a check, so no list was received and the message
            // saying so must not appear.
            QCOMPARE(page->message(), QString());
        }
    }

    void CheckWithoutIdKeepsTheForm() {
        Page page;
        page->Pick(KindOf("openai"));
        page->VerifyAsync();
        // A success that names no connection gives the page nothing to open, so it ends the
        // operation quietly on the form.
        page.send.ReplyLast(Reply());
        QCOMPARE(Step(*page.model), QStringLiteral("access"));
        QCOMPARE(page->message(), QString());
        QVERIFY(!page->busy());
    }

    void CheckWithIdOpensTheModels_data() {
        QTest::addColumn<bool>("emptyList");
        QTest::addColumn<QString>("message");
        QTest::newRow("listed") << false << kModelListReceived;
        QTest::newRow("empty listing") << true << QString();
    }

    void CheckWithIdOpensTheModels() {
        QFETCH(bool, emptyList);
        QFETCH(QString, message);
        Page page;
        page->Pick(KindOf("openai"));
        page->VerifyAsync();
        auto connection = Connection(
            "n", "openai", "ok",
            emptyList ? std::vector<tov::ProviderModel>{} : std::vector{Model("m1"), Model("m2")});
        // Marks the listing as received but empty. Leaving the count unset would mean that the
        // host gave no count.
        if (emptyList) connection.listed_count = 0;
        page.send.ReplyLast(Reply(State(1, {connection}), "n"));
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
        // With two models the message says that the list was received. With none it stays blank,
        // because the models step has its own text for an empty list.
        QCOMPARE(page->message(), message);
        QCOMPARE(int(page->Rows().size()), emptyList ? 0 : 2);
        QVERIFY(!page->busy());
    }

    void RefreshFailureKeepsTheList() {
        Page page(State(1, {Connection("o", "openai", "ok", {Model("m1"), Model("m2")})}));
        page->Navigate("o", nullptr);
        page->RefreshAsync();
        page.send.Fail(page.send.Count() - 1, "Timed out.");
        QCOMPARE(page->message(),
                 QStringLiteral("Refresh failed. Timed out. Showing the previous list."));
        // A failed refresh must not take away what was known before: both earlier models are still
        // listed.
        QCOMPARE(int(page->Rows().size()), 2);
        QCOMPARE(Step(*page.model), QStringLiteral("models"));
    }

    void SecondVerifyWhileBusySendsNothing() {
        Page page;
        page->Pick(KindOf("openai"));
        page->VerifyAsync();
        bool secondDone = false;
        page->VerifyAsync([&] { secondDone = true; });
        // The refused second call runs its callback at once, so a caller that waits for it does
        // not hang, while the first check stays busy and is sent once.
        QVERIFY(secondDone);
        QCOMPARE(page.Sent(), std::size_t(1));
        QVERIFY(page->busy());
    }

    void NavigateCancelsTheRunningCheck() {
        Page page;
        page->Pick(KindOf("openai"));
        bool done = false;
        page->VerifyAsync([&] { done = true; });
        // Copied out of the record now; it can still be asked about cancellation after the page
        // has moved on.
        const auto token = page.send.Last().Token;
        QSignalSpy busy(page.model.get(), &ProviderSettingsViewModel::busyChanged);
        page->Navigate(std::nullopt, nullptr);
        // The page is free at once and does not wait for the cancelled command's reply, which may
        // come much later or not at all.
        QVERIFY(!page->busy());
        QVERIFY(busy.count() >= 1);
        QVERIFY(token.is_cancelled());
        QCOMPARE(page->message(), QString());
        // The late reply changes nothing.
        page.send.ReplyLast(Reply(State(4, {Connection("late", "openai")}), "late"));
        // The wait of the cancelled check has ended by now, though its result was thrown away. The
        // revision stays 0, so not even the state in the late reply, at revision 4, was adopted.
        QVERIFY(done);
        QCOMPARE(page->State().revision, std::int64_t(0));
        QCOMPARE(Step(*page.model), QStringLiteral("provider"));
        QCOMPARE(page->message(), QString());
        // The next operation runs.
        page->Pick(KindOf("openai"));
        page->VerifyAsync();
        // The cancelled check and the new one make two; a busy flag left over from the first would
        // have blocked the second.
        QCOMPARE(page.Sent(), std::size_t(2));
    }

    void ALinkThatIsDownAnswersAtOnce() {
        const std::string down = "Not connected to the host.";
        int sent = 0;
        // This send answers before it returns, so the model's callback runs inside its own call to
        // send. The model must have set up the operation before sending, or it would mark itself
        // busy after the reply and stay so.
        ProviderSettingsViewModel model(
            [&](const tov::TovCommand&, const common::CancellationToken&, CommandDone done) {
                ++sent;
                done(tov::CommandReply::failure(down));
            },
            kInstalled);
        bool loaded = false;
        model.LoadCatalogAsync([&] { loaded = true; });
        QVERIFY(loaded);
        QCOMPARE(model.catalogError(), QString::fromStdString(down));
        // A form can be opened although the catalogue failed to load, because the kind is passed
        // in and not looked up.
        model.Pick(KindOf("openai"));
        bool checked = false;
        model.VerifyAsync([&] { checked = true; });
        QVERIFY(checked);
        QVERIFY(!model.busy());
        QCOMPARE(model.message(), QString::fromStdString(down));
        QVERIFY(model.showAccess());
        // One catalogue request and one check. A failed catalogue is not followed by a discovery,
        // which would make it three.
        QCOMPARE(sent, 2);
    }

    void CancelledSendEndsSilently() {
        Page page;
        page->Pick(KindOf("openai"));
        page->VerifyAsync();
        page->Cancel();
        // After a cancel even a failure is dropped: its text must not reach the page, yet the
        // reply or the cancel has to end the busy state.
        page.send.Reply(page.send.Count() - 1, tov::CommandReply::failure("ignored"));
        QCOMPARE(page->message(), QString());
        QVERIFY(!page->busy());
    }

    void DisconnectReloadsTheCatalogue() {
        auto kinds = Catalogue();
        Page page(State(1, {Connection("o", "openai")}), kinds);
        page->Navigate("o", nullptr);
        page->DisconnectAsync();
        QCOMPARE(page.send.Last().Command.action, std::string("provider-drop"));
        QCOMPARE(*page.send.Last().Command.connection, std::string("o"));
        // The reply's state has no connections, so the page leaves the models, and a new catalogue
        // request goes out in the same call.
        page.send.ReplyLast(Reply(State(2, {})));
        QCOMPARE(Step(*page.model), QStringLiteral("provider"));
        QCOMPARE(page.send.Last().Command.action, std::string("provider-catalog"));
        // Searching stands for the discovery alone. It stays off while the catalogue is being
        // fetched and comes on when that has arrived.
        QVERIFY(page->searching() == false);
        page.send.ReplyLast(CatalogReply(kinds));
        QVERIFY(page->searching());
        auto found = KindOf("openai");
        found.found = "OPENAI_API_KEY is set";
        page.send.ReplyLast(CatalogReply({found}));
        QVERIFY(!page->searching());
        // Openai is offered as found again because it is no longer connected; a connected preset
        // would be left out.
        QCOMPARE(int(page->Found().size()), 1);
        QCOMPARE(page->Found()[0].preset, std::string("openai"));
    }
};

class ContextTest : public QObject {
    Q_OBJECT

  private slots:
    // The columns give the typed text, the size the model holds now, whether a command goes out
    // and with which size, and whether the page refuses the input. A row can neither send nor
    // refuse, when there is nothing to change.
    void Inputs_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<std::int32_t>>("held");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<std::optional<std::int32_t>>("sent");
        QTest::addColumn<bool>("refused");
        using O = std::optional<std::int32_t>;
        QTest::newRow("empty, none held") << "" << O() << false << O() << false;
        // An empty field removes the model's own size: the command is sent with no context value.
        QTest::newRow("empty clears") << "" << O(8000) << true << O() << false;
        QTest::newRow("zero") << "0" << O() << false << O() << true;
        QTest::newRow("negative") << "-5" << O() << false << O() << true;
        QTest::newRow("letters") << "abc" << O() << false << O() << true;
        // Spaces alone are refused, unlike an empty field, so clearing a size takes a truly empty
        // text. Spaces around a number are accepted, as the row with 32000 shows.
        QTest::newRow("white space") << "   " << O() << false << O() << true;
        // The number does not fit in 32 bits, where the largest value is 2147483647. It must be
        // refused and not cut down to some other number.
        QTest::newRow("too large") << "99999999999" << O() << false << O() << true;
        // The held size typed again sends nothing and gives no message.
        QTest::newRow("equal") << "8000" << O(8000) << false << O() << false;
        QTest::newRow("changed") << "16000" << O(8000) << true << O(16000) << false;
        QTest::newRow("white space around") << " 32000 " << O() << true << O(32000) << false;
        QTest::newRow("leading sign") << "+64" << O() << true << O(64) << false;
    }

    void Inputs() {
        QFETCH(QString, text);
        QFETCH(std::optional<std::int32_t>, held);
        QFETCH(bool, sends);
        QFETCH(std::optional<std::int32_t>, sent);
        QFETCH(bool, refused);
        auto model = Model("m", true);
        model.context = held;
        Page page(State(1, {Connection("o", "openai", "ok", {model})}));
        page->Navigate("o", nullptr);
        bool done = false;
        page->ContextAsync(ModelItem{model, "o", false}, text, [&] { done = true; });
        QCOMPARE(page.Sent(), std::size_t(sends ? 1 : 0));
        QCOMPARE(page->message(),
                 refused ? QStringLiteral("Context size must be a positive integer.") : QString());
        if (sends) {
            const auto& command = page.send.Last().Command;
            QCOMPARE(command.action, std::string("provider-context"));
            QCOMPARE(*command.text, std::string("m"));
            QVERIFY(command.context == sent);
            // With a command under way the callback has to wait for the reply. Without one, for
            // refused and unchanged input, it must already have run, which the check at the end
            // proves for both paths.
            QVERIFY(!done);
            page.send.ReplyLast(Reply());
        }
        QVERIFY(done);
    }
};

class DerivedTest : public QObject {
    Q_OBJECT

  private slots:
    // Each row builds one connection and checks three texts that depend on each other: the count,
    // the hint shown in its place and the flag for a list without marks.
    void ListTexts_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("listedCount");  // -1: none from the host
        QTest::addColumn<QString>(
            "models");  // per model: l listed, L listed and marked, m manual, x missing
        QTest::addColumn<QString>("countLabel");
        QTest::addColumn<QString>("listHint");
        QTest::addColumn<bool>("noMarks");
        const QString empty = QStringLiteral(
            "The provider returned an empty list. Enter a model name or refresh the list later.");
        const QString none = QStringLiteral("Model list not retrieved. Enter models by name.");
        QTest::newRow("host count, one marked") << "ok" << 3 << "Llm"
                                                << "1 of 3 selected"
                                                << "" << false;
        // The host says that nothing was listed, so the manual model does not produce a count; the
        // hint about an empty list is shown, and the page does not ask for marks.
        QTest::newRow("host count 0") << "ok" << 0 << "m"
                                      << "" << empty << false;
        // Two listed models, a missing one and a manual one give "0 of 4", so the total covers
        // every model of the connection, not just the two listed.
        QTest::newRow("ok, counted, none marked") << "ok" << -1 << "llxm"
                                                  << "0 of 4 selected"
                                                  << "" << true;
        QTest::newRow("ok, nothing listed") << "ok" << -1 << ""
                                            << "" << empty << false;
        // Models typed by hand do not show that a list was ever received, so the label says that
        // it was not.
        QTest::newRow("unverified, all manual") << "unverified" << -1 << "mm"
                                                << "List not retrieved"
                                                << "" << true;
        QTest::newRow("unverified, no models") << "unverified" << -1 << ""
                                               << "" << none << true;
        // The access fails now, but listed models from before remain, and the count is still worth
        // showing.
        QTest::newRow("error, listed before") << "error" << -1 << "lL"
                                              << "1 of 2 selected"
                                              << "" << false;
        // A model that has gone missing shows that a list was once received, yet nothing on it is
        // left, so this reads as an empty list.
        QTest::newRow("only missing ones") << "error" << -1 << "x"
                                           << "" << empty << false;
    }

    void ListTexts() {
        QFETCH(QString, status);
        QFETCH(int, listedCount);
        QFETCH(QString, models);
        QFETCH(QString, countLabel);
        QFETCH(QString, listHint);
        QFETCH(bool, noMarks);
        auto connection = Connection("o", "openai", status.toStdString());
        int n = 0;
        for (const QChar c : models) {
            // The number keeps the ids apart: "Llm" becomes m0, m1 and m2, and the capital L marks
            // m0. A plain l sets none of the flags.
            auto m = Model("m" + std::to_string(n++), c == u'L');
            m.manual = c == u'm';
            m.missing = c == u'x';
            connection.models.push_back(m);
        }
        // With -1 the count stays unset, so the page has to work it out from the models.
        if (listedCount >= 0) connection.listed_count = listedCount;
        Page page(State(1, {connection}));
        page->Navigate("o", nullptr);
        QCOMPARE(page->countLabel(), countLabel);
        QCOMPARE(page->listHint(), listHint);
        QCOMPARE(page->noMarks(), noMarks);
    }

    // With no current connection the texts are empty or fall back to their general form, and the
    // page must not read from a connection that is not there. The flag for missing marks is off as
    // well, since there is no list to mark.
    void NothingWithoutAConnection() {
        Page page;
        QVERIFY(!page->ListedCount());
        QCOMPARE(page->countLabel(), QString());
        QCOMPARE(page->listHint(), QString());
        QVERIFY(!page->noMarks());
        QCOMPARE(page->editLabel(), QStringLiteral("Fix"));
        QCOMPARE(page->accessStatus(), QString());
        QCOMPARE(page->confirmText(), QStringLiteral("Disconnect this connection?"));
    }

    void QuotaSummary_data() {
        QTest::addColumn<bool>("requests");
        QTest::addColumn<bool>("tokens");
        QTest::addColumn<QString>("summary");
        // The quota record exists but holds neither limit. The page still shows the section and
        // says that nothing was reported.
        QTest::newRow("none") << false << false
                              << "The provider did not report request or token limits.";
        QTest::newRow("requests") << true << false
                                  << QString::fromUtf8(
                                         "Usage at last refresh — requests: 1,200 of 5,000");
        QTest::newRow("tokens") << false << true
                                << QString::fromUtf8(
                                       "Usage at last refresh — tokens: 40,000 of 1,000,000");
        QTest::newRow("both")
            << true << true
            << QString::fromUtf8(
                   "Usage at last refresh — requests: 1,200 of 5,000; tokens: 40,000 of 1,000,000");
    }

    void QuotaSummary() {
        QFETCH(bool, requests);
        QFETCH(bool, tokens);
        QFETCH(QString, summary);
        auto connection = Connection("o", "openai");
        connection.quota = tov::ProviderQuota{};
        // The first number is the one printed before "of", so {1200, 5000} reads "1,200 of 5,000"
        // with separators for thousands.
        if (requests) connection.quota->requests = tov::QuotaLimit{1200, 5000};
        if (tokens) connection.quota->tokens = tov::QuotaLimit{40000, 1000000};
        Page page(State(1, {connection}));
        page->Navigate("o", nullptr);
        QVERIFY(page->showQuota());
        // Plan usage belongs to the account sign-in; a key connection shows its quota and not
        // that.
        QVERIFY(!page->showPlanUsage());
        QCOMPARE(page->quotaSummary(), summary);
    }

    // The variant column chooses where the access comes from, and that source, the kind and the
    // status together decide the texts. The rows change one of them at a time where possible, so a
    // wrong text points to its cause.
    void AccessTexts_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("variant");  // env, address, slot or plain
        QTest::addColumn<QString>("accessStatus");
        QTest::addColumn<QString>("editLabel");
        QTest::addColumn<QString>("confirmText");
        QTest::addColumn<QString>("disconnectLabel");
        QTest::addColumn<bool>("offerEdit");
        const QString plainConfirm = QStringLiteral("Disconnect this connection?");
        const QString signOut = QString::fromUtf8(
            "Sign out of ChatGPT? This will also sign you out of brelk-code in the terminal.");
        QTest::newRow("key saved") << "openai"
                                   << "ok"
                                   << "slot" << QString::fromUtf8("✓ Key saved") << "Replace key"
                                   << "Disconnect and delete the saved key?"
                                   << "Disconnect" << true;
        // The key is not stored by the page, so disconnecting deletes nothing, and the question
        // says that the variable stays.
        QTest::newRow("key from environment")
            << "anthropic"
            << "ok"
            << "env" << QString::fromUtf8("✓ Key from environment variable ANTHROPIC_API_KEY")
            << "Replace key"
            << "Disconnect? The environment variable will not be changed."
            << "Disconnect" << true;
        QTest::newRow("server") << "ollama"
                                << "ok"
                                << "address" << QString::fromUtf8("✓ Server is responding")
                                << "Edit address" << plainConfirm << "Disconnect" << true;
        QTest::newRow("custom") << "custom"
                                << "ok"
                                << "address" << QString::fromUtf8("✓ Server is responding")
                                << "Edit" << plainConfirm << "Disconnect" << true;
        // Like the local server, but the button reads "Edit", since a custom endpoint has more to
        // change than its address.
        QTest::newRow("signed in") << "codex"
                                   << "ok"
                                   << "plain" << QString::fromUtf8("✓ Signed in to ChatGPT")
                                   << "Replace key" << signOut << "Sign out" << false;
        // A working sign-in has nothing to edit, so the button is not offered, although its label
        // still has a text. The next row, a rejected sign-in, does offer it.
        QTest::newRow("sign-in rejected") << "codex"
                                          << "error"
                                          << "plain"
                                          << "Sign-in rejected by provider"
                                          << "Fix" << signOut << "Sign out" << true;
        QTest::newRow("key rejected") << "openai"
                                      << "error"
                                      << "slot"
                                      << "Key rejected by provider"
                                      << "Fix"
                                      << "Disconnect and delete the saved key?"
                                      << "Disconnect" << true;
        QTest::newRow("not verified") << "openai"
                                      << "unverified"
                                      << "plain"
                                      << "Not verified"
                                      << "Fix" << plainConfirm << "Disconnect" << true;
        // A status without a text of its own leaves the status line empty but keeps the way to
        // repair the access.
        QTest::newRow("other status") << "openai"
                                      << "pending"
                                      << "plain"
                                      << ""
                                      << "Fix" << plainConfirm << "Disconnect" << true;
    }

    void AccessTexts() {
        QFETCH(QString, preset);
        QFETCH(QString, status);
        QFETCH(QString, variant);
        QFETCH(QString, accessStatus);
        QFETCH(QString, editLabel);
        QFETCH(QString, confirmText);
        QFETCH(QString, disconnectLabel);
        QFETCH(bool, offerEdit);
        auto connection = Connection("c", preset.toStdString(), status.toStdString());
        if (variant == u"env") connection.access.use_environment = true;
        if (variant == u"address") connection.access.address = "http://localhost:1/v1";
        if (variant == u"slot") connection.key_slot = "slot-1";
        Page page(State(1, {connection}));
        page->Navigate("c", nullptr);
        QCOMPARE(page->accessStatus(), accessStatus);
        QCOMPARE(page->editLabel(), editLabel);
        QCOMPARE(page->confirmText(), confirmText);
        QCOMPARE(page->disconnectLabel(), disconnectLabel);
        QCOMPARE(page->offerEdit(), offerEdit);
        // The address is shown beside the status when the connection works and has one; a failed
        // or unverified connection shows none.
        QCOMPARE(page->accessAddressText(), variant == u"address" && status == u"ok"
                                                ? QStringLiteral("http://localhost:1/v1")
                                                : QString());
        // At most one of these three flags is set. With the status "pending" all of them are off.
        QCOMPARE(page->accessOk(), status == u"ok");
        QCOMPARE(page->accessRejected(), status == u"error");
        QCOMPARE(page->accessUnverified(), status == u"unverified");
        QCOMPARE(page->showPlanUsage(), preset == u"codex" && status == u"ok");
    }

    void ConnectionTiles() {
        Page page(State(1, {Connection("a", "openai"), Connection("b", "codex", "error")}));
        page->Navigate("b", nullptr);
        const auto items = page->ConnectionItems();
        QCOMPARE(int(items.size()), 2);
        // The selection follows the current connection, which is b here, and not the first in the
        // list.
        QVERIFY(!items[0].Selected);
        QVERIFY(items[1].Selected);
        QCOMPARE(items[1].Status(), QStringLiteral("access error"));
        QCOMPARE(page->connections().size(), 2);
    }

    void NotifyViewRaisesTheViewsPropertiesInOrder() {
        Page page(State(1, {Connection("a", "openai")}));
        page->Navigate("a", nullptr);
        // Attached after Navigate, so the list holds what the single Apply below raises and
        // nothing from the setup.
        SignalOrder order(page.model.get());
        page->Apply(State(2, {Connection("a", "openai", "error")}));
        // The comparison is exact: a missing, repeated or reordered signal fails it. Whoever adds
        // a property to this notification has to add its name here in the same place. The rows,
        // groups and message are not part of it.
        const QStringList expected = {"found",         "form",           "current",
                                      "connections",   "showAccess",     "showModels",
                                      "showCatalog",   "title",          "stepLabel",
                                      "accessStep",    "isLogin",        "disconnectLabel",
                                      "confirmText",   "editLabel",      "listHint",
                                      "accessOk",      "accessRejected", "accessUnverified",
                                      "accessAddress", "accessStatus",   "showQuota",
                                      "showPlanUsage", "quotaSummary",   "verifyLabel",
                                      "offerEdit",     "noMarks",        "countLabel",
                                      "newModel"};
        QCOMPARE(order.names, expected);
    }

    void NotifyViewRaisesTheViewsProperties() {
        Page page(State(1, {Connection("a", "openai")}));
        QSignalSpy form(page.model.get(), &ProviderSettingsViewModel::formChanged);
        QSignalSpy count(page.model.get(), &ProviderSettingsViewModel::countLabelChanged);
        QSignalSpy newModel(page.model.get(), &ProviderSettingsViewModel::newModelChanged);
        page->Navigate("a", nullptr);
        // One navigation tells the views once for each property; a second round would make them
        // redraw twice.
        QCOMPARE(form.count(), 1);
        QCOMPARE(count.count(), 1);
        QCOMPARE(newModel.count(), 1);
    }
};

class CatalogTest : public QObject {
    Q_OBJECT

  private slots:
    void ConcurrentCallersShareOneRequest() {
        ScriptedSend send;
        ProviderSettingsViewModel model(send.Function(), kInstalled);
        int done = 0;
        model.LoadCatalogAsync([&] { ++done; });
        // The second call comes while the first request is open. It joins that request and sends
        // nothing, which the list of verbs below confirms.
        model.LoadCatalogAsync([&] { ++done; });
        QCOMPARE(send.Verbs(), std::vector<std::string>{"provider-catalog"});
        QCOMPARE(send.At(0).Command.project, std::string());
        auto reply = CatalogReply(Catalogue());
        // A catalogue reply can carry the connections too, and the page has to adopt them along
        // with the kinds.
        reply.connections = State(2, {Connection("o", "openai")});
        send.Reply(0, reply);
        QCOMPARE(done, 1);  // the second caller stops at the running discovery
        QCOMPARE(send.Verbs(), (std::vector<std::string>{"provider-catalog", "provider-discover"}));
        QVERIFY(model.searching());
        QCOMPARE(model.State().revision, std::int64_t(2));
        auto anthropic = KindOf("anthropic");
        anthropic.found = "ANTHROPIC_API_KEY";
        auto openai = KindOf("openai");
        openai.found = "OPENAI_API_KEY";
        // A discovered preset that the catalogue does not list. It must be neither offered as
        // found nor added to the catalogue.
        auto stranger = Kind("stranger", "cloud");
        stranger.found = "not in the catalogue";
        send.Reply(1, CatalogReply({anthropic, openai, stranger}));
        // The first caller waits for the discovery as well, so its callback comes one reply later
        // than the second caller's.
        QCOMPARE(done, 2);
        QVERIFY(!model.searching());
        QCOMPARE(model.Catalogue().size(), Catalogue().size());
        // Connected presets are not offered as found.
        QCOMPARE(int(model.Found().size()), 1);
        // Of the three discovered presets openai is connected and the stranger is unknown, which
        // leaves anthropic.
        QCOMPARE(model.Found()[0].preset, std::string("anthropic"));
        // Loaded once: later calls send nothing.
        model.LoadCatalogAsync([&] { ++done; });
        // The callback still runs, at once, although there is nothing left to load.
        QCOMPARE(done, 3);
        QCOMPARE(send.Count(), std::size_t(2));
    }

    void ErrorsAreShownAndRetried() {
        ScriptedSend send;
        ProviderSettingsViewModel model(send.Function(), kInstalled);
        model.LoadCatalogAsync();
        send.Fail(0, "Host unavailable.");
        QCOMPARE(model.catalogError(), QStringLiteral("Host unavailable."));
        // A failed load is not remembered as done. The next call starts again and clears the old
        // error before the reply arrives.
        model.LoadCatalogAsync();
        QCOMPARE(model.catalogError(), QString());
        QCOMPARE(send.Count(), std::size_t(2));
        send.Reply(1, CatalogReply(Catalogue()));
        // Call 2 is the discovery that the catalogue reply just set off; its error is shown in the
        // same place as the catalogue's.
        send.Fail(2, "Discovery failed.");
        QCOMPARE(model.catalogError(), QStringLiteral("Discovery failed."));
        QVERIFY(!model.searching());
        model.LoadCatalogAsync();
        // After a failed discovery the retry begins with the catalogue again and not with the
        // discovery alone.
        QCOMPARE(send.Last().Command.action, std::string("provider-catalog"));
    }

    void AReplyWithNeitherCatalogueNorErrorIsForgotten() {
        ScriptedSend send;
        ProviderSettingsViewModel model(send.Function(), kInstalled);
        model.LoadCatalogAsync();
        send.Reply(0, tov::CommandReply::success());
        // There is no error to show, but nothing was loaded either, so the next call must ask
        // again; the two equal verbs below prove it.
        QCOMPARE(model.catalogError(), QString());
        model.LoadCatalogAsync();
        QCOMPARE(send.Verbs(), (std::vector<std::string>{"provider-catalog", "provider-catalog"}));
    }

    void GroupsFollowTheSearch() {
        Page page(State(1, {Connection("o", "openai")}));
        // Held as a reference for the whole test, so each later check sees the groups as the
        // search has changed them.
        const auto& groups = page->Groups();
        QCOMPARE(int(groups.size()), 4);
        QCOMPARE(groups.at(0).Title, std::string("Account sign-in"));
        QCOMPARE(groups.at(1).Title, std::string("Cloud"));
        QCOMPARE(groups.at(2).Title, std::string("Local"));
        QCOMPARE(groups.at(3).Title, std::string("Custom endpoint"));
        // Openai, anthropic and azure share the cloud group; the other three groups have one kind
        // each, which makes six kinds in all.
        QCOMPARE(int(groups.at(1).Items->size()), 3);
        QCOMPARE(groups.at(1).Items->at(0).Label, std::string("✓ openai"));
        QCOMPARE(groups.at(1).Items->at(1).Label, std::string("anthropic"));
        QCOMPARE(groups.at(3).Items->at(0).Label,
                 std::string("Custom OpenAI-compatible endpoint…"));

        // The same catalogue again keeps the groups as they are.
        QSignalSpy changed(page->groups(), &QAbstractItemModel::dataChanged);
        page->Apply(State(2, {Connection("o", "openai")}));
        page->Navigate(std::nullopt, nullptr);
        // The page hands on the same items when nothing has changed, so no group counts as
        // different and the views keep their rows.
        QCOMPARE(changed.count(), 0);

        auto found = KindOf("anthropic");
        page->setSearch(QStringLiteral("  OPEN "));
        QCOMPARE(int(groups.size()), 2);  // openai, and the custom endpoint's label
        // The search is trimmed and ignores case, and groups without a match disappear instead of
        // staying empty.
        QCOMPARE(groups.at(0).Title, std::string("Cloud"));
        QCOMPARE(groups.at(1).Title, std::string("Custom endpoint"));
        // The discovery found nothing in this page, so a search does not bring up a found kind
        // either.
        QVERIFY(page->Found().empty());
        page->setSearch(QStringLiteral("zzz"));
        QCOMPARE(int(groups.size()), 0);
        page->setSearch({});
        QCOMPARE(int(groups.size()), 4);
    }

    void WaitsEndWhenTheModelGoes() {
        ScriptedSend send;
        auto model = std::make_unique<ProviderSettingsViewModel>(send.Function(), kInstalled);
        int done = 0;
        model->LoadCatalogAsync([&] { ++done; });
        // A form can be picked while the catalogue is still loading, so two commands are open when
        // the model is destroyed.
        model->Pick(KindOf("custom"));
        model->VerifyAsync([&] { ++done; });
        model.reset();
        // The callbacks kept by the scripted send outlive the model, so they must notice that it
        // is gone and not touch it.
        send.Reply(0, CatalogReply(Catalogue()));
        send.Reply(1, Reply(State(1, {Connection("c", "custom")}), "c"));
        // Both waits have ended, and each one once, although their model no longer exists. A lost
        // callback would leave its caller waiting for good.
        QCOMPARE(done, 2);
    }

    void DisposeStopsEverything() {
        ScriptedSend send;
        auto model = std::make_unique<ProviderSettingsViewModel>(send.Function(), kInstalled);
        model->LoadCatalogAsync();
        send.Reply(0, CatalogReply(Catalogue()));
        model->Pick(KindOf("openai"));
        model->form()->setSecret(QStringLiteral("sk-live-123"));
        model->VerifyAsync();
        // At this point call 0 is answered, while call 1, the discovery, and call 2, the check,
        // are still open. Dispose has to end both.
        model->Dispose();
        QVERIFY(!model->searching());
        QVERIFY(!model->busy());
        // The form stays reachable after Dispose, but the typed key is gone from it.
        QCOMPARE(model->form()->secret(), QString());
        QVERIFY(send.At(2).Token.is_cancelled());
        send.Reply(1, CatalogReply({}));
        send.Reply(2, Reply(State(5, {Connection("x", "openai")}), "x"));
        // The late check reply carried revision 5, and the page still holds its first, empty
        // state.
        QCOMPARE(model->State().revision, std::int64_t(0));
        // Replies after the model is gone are dropped.
        model->LoadCatalogAsync();
        model.reset();
    }
};

class SecretTest : public QObject {
    Q_OBJECT

  private slots:
    void TheTypedKeyLivesOnlyInItsForm() {
        Page page;
        page->Pick(KindOf("openai"));
        // Becomes null by itself when the form is deleted, which is how the test can tell an
        // emptied form from a deleted one.
        QPointer<ProviderAccessForm> form = page->form();
        form->setSecret(QStringLiteral("sk-secret-42"));
        page->VerifyAsync();
        // Refers into the list of recorded calls, so it must not be used after another command has
        // been sent.
        const auto& command = page.send.Last().Command;
        QVERIFY(command.secret.has_value());
        // The command carries the key, but the text meant for logs must not contain it.
        QCOMPARE(command.debug_text().find("sk-secret-42"), std::string::npos);
        page.send.ReplyLast(tov::CommandReply::failure("Key rejected."));
        QCOMPARE(page->message().indexOf(QStringLiteral("sk-secret")), -1);
        // Leaving the form empties the key.
        page->Back();
        QVERIFY(form);  // deleted later, by the event loop
        // The key is cleared as soon as the user leaves, not when the form is deleted, which may
        // be later.
        QCOMPARE(form->secret(), QString());
        // No event loop runs in this test, so the deferred deletion has to be carried out by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!form);
    }
};

// What the views reach: properties and calls by their lower-case names, rows as value types.
class ViewSurfaceTest : public QObject {
    Q_OBJECT

  private slots:
    // Evaluates the expressions a view would use, in a script engine, so a property or call that
    // is missing or has another name is noticed here and not first in the running interface.
    void ScriptsReachTheModel() {
        auto found = KindOf("anthropic");
        found.found = "ANTHROPIC_API_KEY";
        auto kinds = Catalogue();
        // Index 3 is anthropic in the fixture's catalogue. The kind arrives with its discovery
        // text already set, so it is offered as found although the discovery in Page returned
        // nothing.
        kinds[3] = found;
        Page page(State(1, {Connection("o", "openai", "ok", {Model("m", true)})}), kinds);
        QJSEngine engine;
        engine.globalObject().setProperty(QStringLiteral("page"),
                                          engine.newQObject(page.model.get()));
        // The model has no parent, so the engine would take ownership of it and could delete it
        // during garbage collection, while Page still holds it and deletes it again.
        QJSEngine::setObjectOwnership(page.model.get(), QJSEngine::CppOwnership);
        // A script error is printed with its script and then turned into a value, which the
        // comparison around it will not match.
        auto eval = [&](const char* script) {
            const QJSValue value = engine.evaluate(QString::fromUtf8(script));
            if (value.isError()) qWarning() << script << value.toString();
            return value.toVariant();
        };
        QCOMPARE(eval("page.showCatalog"), QVariant(true));
        QCOMPARE(eval("page.connections[0].connection.access.name"),
                 QVariant(QStringLiteral("openai")));
        QCOMPARE(eval("page.connections[0].status"),
                 QVariant(QStringLiteral("Models selected: 1")));
        QCOMPARE(eval("page.found.length"), QVariant(1));
        QCOMPARE(eval("page.found[0].preset + ' ' + page.found[0].found"),
                 QVariant(QStringLiteral("anthropic ANTHROPIC_API_KEY")));
        QCOMPARE(eval("page.groups.count"), QVariant(4));
        // The kind travels through the script as a value and back into the model, so its fields
        // have to survive both conversions.
        eval("page.pick(page.found[0])");
        QCOMPARE(eval("page.showAccess"), QVariant(true));
        // The key field is hidden because the environment has a key; ownKey in the next script
        // brings it up before a key is typed.
        QCOMPARE(eval("page.form.title + ' ' + page.form.hasKey"),
                 QVariant(QStringLiteral("anthropic false")));
        eval("page.form.ownKey(); page.form.secret = 'sk-x'; page.verify()");
        QCOMPARE(page.send.Last().Command.action, std::string("provider-check"));
        QCOMPARE(page.send.Last().Command.secret.reveal(), std::string("sk-x"));
        QCOMPARE(eval("page.busy"), QVariant(true));
        eval("page.back()");
        // Leaving the form through the script cancels the running check just as Navigate does,
        // without waiting for a reply.
        QCOMPARE(eval("page.busy"), QVariant(false));
        // Scripts pass the id alone; the form that the C++ call also takes is not needed here.
        eval("page.navigate('o')");
        QCOMPARE(eval("page.showModels"), QVariant(true));
        QCOMPARE(eval("page.rows.count"), QVariant(1));
        QCOMPARE(eval("page.countLabel"), QVariant(QStringLiteral("1 of 1 selected")));
    }
};

// Runs the test classes one after the other under a single application object, which must exist
// before the first of them. The result is the number of failures, so zero means success. A new
// test class has to be added here, or it will not run.
int RunProviderSettingsTests(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    brelk::desktop::TestRunner tests(argc, argv);
    tests.Run<FormTest>();
    tests.Run<ApplyTest>();
    tests.Run<StepsTest>();
    tests.Run<RunTest>();
    tests.Run<ContextTest>();
    tests.Run<DerivedTest>();
    tests.Run<CatalogTest>();
    tests.Run<SecretTest>();
    tests.Run<ViewSurfaceTest>();
    return tests.Failures();
}

#include "provider_settings_tests.moc"

// Tests of the settings tab's model over the real shell and a scripted host link: the General
// section's records, section switching and what each section loads, saving, storage, updates
// and resets. Run one class by name: brelk-tov-settings-tests SaveTest.

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>

#include "brelk/desktop/local_json_context.hpp"
#include "settings_rig.hpp"
#include "test_runner.hpp"

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::testing;

// The General section's three small records.
class RecordsTest : public QObject {
    Q_OBJECT

  private slots:
    // Blank text is valid and means no limit. The value column is not looked at in invalid rows,
    // since the test returns before comparing it.
    void contextWindowParses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");  // 0: no limit
        QTest::newRow("empty") << "" << true << 0;
        QTest::newRow("white space") << " \t " << true << 0;
        QTest::newRow("number") << "200000" << true << 200000;
        QTest::newRow("padded") << "  128000 " << true << 128000;
        QTest::newRow("plus sign") << "+64000" << true << 64000;
        QTest::newRow("one") << "1" << true << 1;
        // The largest 32-bit signed number passes and the next row, one higher, must be refused
        // rather than wrap round or be cut down to fit.
        QTest::newRow("largest") << "2147483647" << true << 2147483647;
        QTest::newRow("too large") << "2147483648" << false << 0;
        // A typed 0 is an error although 0 in the value column means no limit: leaving the field
        // blank is how the user asks for none.
        QTest::newRow("zero") << "0" << false << 0;
        QTest::newRow("negative") << "-5" << false << 0;
        QTest::newRow("letters") << "lots" << false << 0;
        QTest::newRow("digits then letters") << "12k" << false << 0;
        QTest::newRow("decimal") << "1.5" << false << 0;
        QTest::newRow("group separator") << "200,000" << false << 0;
        // One leading plus is accepted, as +64000 shows, but a second sign after it is not.
        QTest::newRow("two signs") << "+-5" << false << 0;
        QTest::newRow("inner space") << "12 000" << false << 0;
    }
    void contextWindowParses() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const auto parsed = ContextWindowInput::Parse(text);
        QCOMPARE(parsed.has_value(), valid);
        if (!valid) {
            QCOMPARE(parsed.error().kind, ErrorKind::Input);
            QCOMPARE(QString::fromStdString(parsed.error().message), kInvalid);
            return;
        }
        // Two layers are unpacked here. The outer result tells valid text from an error, and the
        // optional inside it tells a number from no limit, which value_or turns into 0.
        QCOMPARE(parsed->value_or(0), value);
    }

    // The separator is a slash with a space on both sides, so the slashes inside a path do not
    // split the line. The label shows just the last folder of the project: /work/app becomes app.
    void hostRoundsRead_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("label");
        QTest::newRow("project and title")
            << "/work/app / Fix the build"
            << "/work/app"
            << "Fix the build" << QString::fromUtf8("app · Fix the build");
        // The line splits at the first separator alone. Here /work/a is the project and "b / c",
        // with its own separator, stays whole as the title.
        QTest::newRow("first separator") << "/work/a / b / c"
                                         << "/work/a"
                                         << "b / c" << QString::fromUtf8("a · b / c");
        QTest::newRow("no separator") << "Nightly review"
                                      << ""
                                      << "Nightly review"
                                      << "Nightly review";
        QTest::newRow("slash without spaces") << "a/b"
                                              << ""
                                              << "a/b"
                                              << "a/b";
        // A separator with nothing after it still yields a project, so the label keeps its dot and
        // ends there.
        QTest::newRow("empty title") << "/work/app / "
                                     << "/work/app"
                                     << "" << QString::fromUtf8("app · ");
    }
    void hostRoundsRead() {
        QFETCH(QString, line);
        QFETCH(QString, project);
        QFETCH(QString, title);
        QFETCH(QString, label);
        const HostRound round = HostRound::Read(line.toStdString());
        QCOMPARE(round.project(), project);
        QCOMPARE(round.title(), title);
        QCOMPARE(round.label(), label);
    }

    void retentionLabels_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<QString>("label");
        // Zero days means that sessions are never removed by age, and it has its own wording
        // instead of "0 days".
        QTest::newRow("forever") << 0 << "Keep indefinitely";
        QTest::newRow("week") << 7 << "7 days";
        QTest::newRow("year") << 365 << "365 days";
    }
    void retentionLabels() {
        QFETCH(int, days);
        QFETCH(QString, label);
        QCOMPARE(RetentionChoice{days}.Label(), label);
    }

    // The order is part of the contract, because retentionIndex and setRetentionIndex count into
    // this list: index 2 is 30 days and index 3 is 90. Moving an entry changes what the saving
    // tests store.
    void retentionChoicesInOrder() {
        QStringList labels;
        for (const auto& choice : SettingsViewModel::RetentionChoices()) labels << choice.Label();
        QCOMPARE(labels,
                 (QStringList{"Keep indefinitely", "7 days", "30 days", "90 days", "365 days"}));
    }
};

// Sections and what opening each loads.
class SectionTest : public QObject {
    Q_OBJECT

  private slots:
    void newTabShowsProvidersAndSendsNothing() {
        Rig rig;
        // Connecting the rig may already have sent commands, so the test compares with this count
        // and not with zero.
        const auto before = rig.link.sent.size();
        auto& s = rig.Make();
        QCOMPARE(s.section(), int(SettingsViewModel::Providers));
        QVERIFY(s.showProviders());
        QVERIFY(!s.showGeneral() && !s.showProject() && !s.showPermissions() && !s.showUsage());
        QCOMPARE(s.title(), QStringLiteral("Settings"));
        QCOMPARE(s.key(), (TabKey{"settings", "settings"}));
        QCOMPARE(rig.link.sent.size(), before);
    }

    void generalLoadsStorageOnce() {
        Rig rig;
        // 3 * 1048576 / 2 is 1572864 bytes, which the summary shows as 1.5 MB. The breakdown comes
        // from the fixed part sizes in StorageReply.
        rig.link.replies["storage-stats"] = ReplyWith(StorageReply(3 * 1048576 / 2));
        auto& s = rig.Make();
        QSignalSpy general(&s, &SettingsViewModel::showGeneralChanged);
        QSignalSpy providers(&s, &SettingsViewModel::showProvidersChanged);
        s.generalSection();
        QCOMPARE(general.count(), 1);
        QCOMPARE(providers.count(), 1);
        QCOMPARE(rig.Sent("storage-stats"), 1u);
        QCOMPARE(rig.link.SentOf("storage-stats").front().project, rig.project);
        QCOMPARE(s.storageSummaryText(), QStringLiteral("1.5 MB"));
        QCOMPARE(s.storageBreakdownText(),
                 QString::fromUtf8("Databases: 1.5 KB · Sessions: 1.0 MB · Temp: 0 B"));

        // Leaving General and coming back must not ask for the statistics again; the first answer
        // is kept.
        s.usageSection();
        s.generalSection();
        QCOMPARE(rig.Sent("storage-stats"), 1u);
        // Choosing the open section again announces nothing.
        s.generalSection();
        // The three notices are General opened, left for Usage and opened again. The last call,
        // made while it was already open, adds none.
        QCOMPARE(general.count(), 3);
    }

    void usageRefreshesUnlessCurrent() {
        Rig rig;
        auto& s = rig.Make();
        s.usageSection();
        QCOMPARE(rig.Sent("usage-stats"), 1u);
        QVERIFY(s.ShowsUsage());
        // Usage differs from storage in that its figures can go stale. A return to the section is
        // free while they are current and costs one request after a revision arrived in the
        // meantime, which brings the total to two at the end.
        s.providersSection();
        s.usageSection();
        QCOMPARE(rig.Sent("usage-stats"), 1u);  // still current
        s.OnUsageRevision(5, false);            // hidden: marks it stale, sends nothing
        QCOMPARE(rig.Sent("usage-stats"), 1u);
        s.providersSection();
        s.usageSection();
        QCOMPARE(rig.Sent("usage-stats"), 2u);
    }

    void permissionsLoadPolicyOnceUntilReconnect() {
        Rig rig;
        tov::CommandReply reply;
        reply.command_policy = tov::CommandPolicySnapshot{};
        rig.link.replies["policy-get"] = ReplyWith(reply);
        auto& s = rig.Make();
        s.permissionsSection();
        QCOMPARE(rig.Sent("policy-get"), 1u);
        QCOMPARE(rig.link.SentOf("policy-get").front().project, rig.project);
        s.generalSection();
        s.permissionsSection();
        QCOMPARE(rig.Sent("policy-get"), 1u);
        // Forgets that the policy was loaded but sends nothing by itself. Permissions is still the
        // open section, so the activation that follows is what fetches the policy a second time.
        s.ResetAfterReconnect();
        bool done = false;
        s.ActivateAsync({}, [&] { done = true; });
        QVERIFY(done);
        QCOMPARE(rig.Sent("policy-get"), 2u);
    }

    // The property is a plain switch between two sections: turning it off from Providers opens
    // General.
    void showProvidersSwitchesBetweenProvidersAndGeneral() {
        Rig rig;
        auto& s = rig.Make();
        s.setShowProviders(false);
        QCOMPARE(s.section(), int(SettingsViewModel::General));
        s.setShowProviders(true);
        QCOMPARE(s.section(), int(SettingsViewModel::Providers));
    }

    void showProvidersOpensTheConnection() {
        Rig rig;
        tov::ProviderState state;
        tov::ProviderConnection connection;
        connection.id = "c1";
        state.connections.push_back(connection);
        auto& s = rig.Make();
        // The connection has to be known to the model before it can be opened by its id, so the
        // provider state is applied first.
        s.ApplyProviders(state);
        s.generalSection();
        // This overload does two things, switching to the Providers section and making c1 the
        // current connection there.
        s.ShowProviders(std::string("c1"));
        QCOMPARE(s.section(), int(SettingsViewModel::Providers));
        QCOMPARE(s.ProviderSettings().current(), QStringLiteral("c1"));
    }

    void activationLoadsCatalogThenOpenSection() {
        Rig rig;
        auto& s = rig.Make();
        s.generalSection();
        // Drops the storage request that generalSection has just made, so that the count of zero
        // below speaks for the activation alone.
        rig.link.sent.clear();
        // Holding the catalog shows the order: activation asks for it at once but does not report
        // done until it has been answered.
        rig.link.held.insert("provider-catalog");
        bool done = false;
        s.ActivateAsync({}, [&] { done = true; });
        QCOMPARE(rig.Sent("provider-catalog"), 1u);
        QVERIFY(!done);
        rig.link.Complete("provider-catalog");
        QVERIFY(done);
        QCOMPARE(rig.Sent("storage-stats"), 0u);  // loaded once already

        s.usageSection();
        rig.link.held.clear();
        // The request sent by usageSection is dropped here, so the one counted below comes from
        // the activation. Activating the tab on Usage fetches the figures again, whereas on
        // General the loaded storage figures are kept.
        rig.link.sent.clear();
        done = false;
        s.ActivateAsync({}, [&] { done = true; });
        QVERIFY(done);
        QCOMPARE(rig.Sent("usage-stats"), 1u);
    }

    // The other tests make the model directly through Make; this one goes through the shell's tab
    // factory. The shell owns the resulting tab, so rig.settings stays empty and the rig's
    // destructor ends the model by resetting the shell.
    void shellOpensTheTabAndActivatesIt() {
        Rig rig;
        rig.shell.reset();  // its successor takes the link's handlers
        ShellServices services{
            .Create = [&](const TabKey& key) -> Result<std::unique_ptr<TabViewModel>> {
                // The lambda reads rig.shell when a tab is created, not when the lambda is made,
                // so it reaches the new shell. It would find a null pointer if a settings tab were
                // created before the assignment below has finished.
                if (key.Kind != "settings") return MakeFakeTab(key);
                return std::make_unique<SettingsViewModel>(
                    *rig.shell, DesktopPolicy(rig.shell->Workspace(), rig.autostart, true));
            },
            .PruneDrafts = {}};
        rig.shell = std::make_unique<ShellViewModel>(rig.paths, rig.link, *rig.store,
                                                     Rig::QuietLog(), std::move(services));
        rig.link.Connect();
        // Whatever connecting sent is dropped, so the single catalog request below belongs to
        // opening the tab.
        rig.link.sent.clear();
        rig.shell->openSettings();
        auto* tab = qobject_cast<SettingsViewModel*>(rig.shell->activeTab());
        QVERIFY(tab);
        QCOMPARE(rig.Sent("provider-catalog"), 1u);
        tab->generalSection();
        QCOMPARE(rig.Sent("storage-stats"), 1u);
    }
};

// Saving the General section.
class SaveTest : public QObject {
    Q_OBJECT

  private slots:
    // The model copies these choices when it is made, so they are all stored before Make. Language
    // and the exit choice live in the workspace, while retention has its own record in the data
    // folder.
    void startsFromTheStoredChoices() {
        Rig rig;
        rig.shell->Workspace().Language = "de";
        rig.shell->Workspace().StopOnExit = true;
        QVERIFY(SessionRetention::Save(rig.Data(), {90}).has_value());
        auto& s = rig.Make();
        QCOMPARE(s.Language().Code, std::string("de"));
        // Indexes count into the model's own lists: "de" is the second language and 90 days the
        // fourth retention choice.
        QCOMPARE(s.languageIndex(), 1);
        QCOMPARE(s.languages().size(), 8);
        QVERIFY(s.stopOnExit());
        QVERIFY(!s.autostart());
        QVERIFY(s.showAutostart());
        QCOMPARE(s.Retention(), RetentionChoice{90});
        QCOMPARE(s.retentionIndex(), 3);
        QCOMPARE(s.contextWindow(), QStringLiteral("400000"));  // no providers in the snapshot
    }

    void contextWindowFollowsTheSnapshot_data() {
        QTest::addColumn<bool>("hasCap");
        QTest::addColumn<QString>("text");
        QTest::newRow("cap") << true << "128000";
        QTest::newRow("no limit") << false << "";
    }
    // Runs once per row, each time with a rig of its own, so a delivered view cannot leak into the
    // next row.
    void contextWindowFollowsTheSnapshot() {
        QFETCH(bool, hasCap);
        QFETCH(QString, text);
        Rig rig;
        tov::ProjectView view;
        view.project = rig.project;
        view.revision = 2;
        view.providers = tov::ProviderState{};
        // A provider state without a cap means no limit and gives an empty field. That differs
        // from a view with no provider state at all, where startsFromTheStoredChoices expects
        // 400000.
        view.providers->context_cap = hasCap ? std::optional<std::int32_t>(128000) : std::nullopt;
        // Delivered before Make, because the test checks what the model picks up at construction.
        rig.link.Deliver(view);
        QCOMPARE(rig.Make().contextWindow(), text);
    }

    void invalidWindowStoresNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-1";
        QTest::newRow("letters") << "abc";
        QTest::newRow("too large") << "2147483648";
    }
    // One bad field stops the whole save. The language, retention and autostart changes made here
    // are all valid, yet none of them may be stored and no command may be sent.
    void invalidWindowStoresNothing() {
        QFETCH(QString, text);
        Rig rig;
        auto& s = rig.Make();
        s.setContextWindow(text);
        s.setLanguageIndex(2);
        s.setRetentionIndex(1);
        s.setAutostart(true);
        // Read after the setters, so the comparison covers what ApplyAsync writes.
        const std::string before = ReadFile(rig.Data() / "window.json");
        bool done = false;
        s.ApplyAsync([&] { done = true; });
        // The callback runs on refusal too; a caller waiting for it would otherwise hang.
        QVERIFY(done);
        QCOMPARE(s.status(), kInvalid);
        QCOMPARE(rig.Sent("provider-context-cap"), 0u);
        QCOMPARE(ReadFile(rig.Data() / "window.json"), before);
        QVERIFY(!std::filesystem::exists(rig.Data() / "retention.json"));
        QVERIFY(rig.autostart->calls.empty());
    }

    // Fixes the order of a save: the host is asked for the cap first, and the window file, the
    // retention record and the autostart entry follow once it has answered.
    void savesInOrder() {
        Rig rig;
        auto& s = rig.Make();
        // The padding checks that the parsed number is what is sent: " 200000 " must arrive as
        // 200000.
        s.setContextWindow(QStringLiteral(" 200000 "));
        s.setLanguageIndex(1);
        s.setRetentionIndex(2);
        s.setAutostart(true);
        s.setStopOnExit(true);
        // The desktop's files are written only once the host has answered.
        const std::string before = ReadFile(rig.Data() / "window.json");
        // With the reply held, the save stops halfway, and the checks below can look at the state
        // between the request and the answer.
        rig.link.held.insert("provider-context-cap");
        s.ApplyAsync();
        QCOMPARE(ReadFile(rig.Data() / "window.json"), before);
        QVERIFY(!std::filesystem::exists(rig.Data() / "retention.json"));
        QVERIFY(rig.autostart->calls.empty());
        rig.link.Complete("provider-context-cap");

        const auto sent = rig.link.SentOf("provider-context-cap");
        QCOMPARE(sent.size(), 1u);
        QCOMPARE(sent.front().context, std::optional<std::int32_t>(200000));
        QCOMPARE(sent.front().project, rig.project);
        QCOMPARE(s.status(), QStringLiteral("Settings saved."));
        QCOMPARE(rig.autostart->calls, std::vector<bool>{true});
        // Read back through the store and the retention record rather than from the model, which
        // would show the new choices even if nothing had been saved. Retention index 2 comes back
        // as 30 days.
        const WorkspaceTabs stored = rig.store->Restore();
        QCOMPARE(stored.Language, std::string("de"));
        QVERIFY(stored.Autostart);
        QVERIFY(stored.StopOnExit);
        QCOMPARE(SessionRetention::Load(rig.Data()).days, 30);
    }

    // Clearing the field is itself a choice to be saved. The command still goes out, with its
    // context left unset, so that the host learns there is no limit any more.
    void emptyWindowSendsNoLimit() {
        Rig rig;
        auto& s = rig.Make();
        s.setContextWindow({});
        s.ApplyAsync();
        const auto sent = rig.link.SentOf("provider-context-cap");
        QCOMPARE(sent.size(), 1u);
        QVERIFY(!sent.front().context.has_value());
        QCOMPARE(s.status(), QStringLiteral("Settings saved."));
    }

    // Contrast with invalidWindowStoresNothing. Text that does not parse stops everything, but a
    // valid number refused by the host costs the cap alone: the desktop's choices are stored and
    // the host's message replaces "Settings saved."
    void hostRefusalStillStoresTheDesktopChoices() {
        Rig rig;
        rig.link.replies["provider-context-cap"] =
            ReplyWith(tov::CommandReply::failure("The cap is too small."));
        auto& s = rig.Make();
        s.setContextWindow(QStringLiteral("1000"));
        s.setLanguageIndex(3);
        s.setRetentionIndex(0);
        s.setAutostart(true);
        s.ApplyAsync();
        QCOMPARE(s.status(), QStringLiteral("The cap is too small."));
        QCOMPARE(rig.store->Restore().Language, std::string("fr"));
        QCOMPARE(rig.autostart->calls, std::vector<bool>{true});
        QCOMPARE(SessionRetention::Load(rig.Data()).days, 0);
    }

    void disconnectedShowsTheConnectionText() {
        Rig rig(TovMode::Isolated, false);
        auto& s = rig.Make();
        s.ApplyAsync();
        // Checked first, because two empty strings would also pass the comparison on the next
        // line.
        QVERIFY(!s.status().isEmpty());
        QCOMPARE(s.status(), rig.shell->connectionMessage());
        // The desktop's part is stored even so.
        QVERIFY(std::filesystem::exists(rig.Data() / "window.json"));
    }

    void roundsFollowTheHost() {
        Rig rig;
        auto& s = rig.Make();
        s.UpdateRounds({"/work/app / Build", "Review"});
        QCOMPARE(s.Rounds().size(), 2u);
        QCOMPARE(s.Rounds().at(0).label(), QString::fromUtf8("app · Build"));
        QCOMPARE(s.Rounds().at(1).label(), QStringLiteral("Review"));
        // Each update replaces the whole list, so an empty one clears the rounds shown before.
        s.UpdateRounds({});
        QCOMPARE(s.rounds()->rowCount(), 0);
    }
};

// Storage statistics and compaction.
class StorageTest : public QObject {
    Q_OBJECT

  private slots:
    void compactionTexts_data() {
        QTest::addColumn<qint64>("reclaimed");
        QTest::addColumn<QString>("status");
        // A successful compaction that frees nothing gets its own sentence instead of "Reclaimed 0
        // B."
        QTest::newRow("nothing") << qint64(0) << "Storage is already compact.";
        // Units step by 1024: 2560 / 1024 is 2.5, hence 2.5 KB.
        QTest::newRow("some") << qint64(2560) << "Reclaimed 2.5 KB.";
        // The LL suffix makes the whole product 64-bit; 5 * 1024 * 1024 * 1024 is 5368709120, too
        // large for a 32-bit int.
        QTest::newRow("much") << qint64(5LL * 1024 * 1024 * 1024) << "Reclaimed 5.0 GB.";
    }
    void compactionTexts() {
        QFETCH(qint64, reclaimed);
        QFETCH(QString, status);
        Rig rig;
        rig.link.replies["storage-compact"] = ReplyWith(StorageReply(4096, reclaimed));
        auto& s = rig.Make();
        QSignalSpy compacting(&s, &SettingsViewModel::isCompactingStorageChanged);
        bool done = false;
        s.CompactStorageAsync([&] { done = true; });
        QVERIFY(done);
        QCOMPARE(s.storageStatus(), status);
        // The compaction reply carries the new total as well, and the summary takes it from there:
        // 4096 bytes become 4.0 KB.
        QCOMPARE(s.storageSummaryText(), QStringLiteral("4.0 KB"));
        QVERIFY(!s.isCompactingStorage());
        // One notice when the work starts and one when it ends. The flag alone, read afterwards,
        // could not show that it had ever been set.
        QCOMPARE(compacting.count(), 2);
    }

    void oneCompactionAtATime() {
        Rig rig;
        rig.link.held.insert("storage-compact");
        rig.link.replies["storage-compact"] = ReplyWith(StorageReply(4096, 1));
        auto& s = rig.Make();
        s.CompactStorageAsync();
        QVERIFY(s.isCompactingStorage());
        // The first request is still held, so this call must be dropped, not queued: the count
        // stays at one.
        s.CompactStorageAsync();
        QCOMPARE(rig.Sent("storage-compact"), 1u);
        rig.link.Complete("storage-compact");
        QVERIFY(!s.isCompactingStorage());
        // Plain bytes are shown without a decimal place, unlike the larger units.
        QCOMPARE(s.storageStatus(), QStringLiteral("Reclaimed 1 B."));
    }

    void hostErrorsShowAsStorageStatus() {
        Rig rig;
        rig.link.replies["storage-compact"] =
            ReplyWith(tov::CommandReply::failure("The store is busy."));
        rig.link.replies["storage-stats"] = ReplyWith(tov::CommandReply::failure("No statistics."));
        auto& s = rig.Make();
        // Opening General loads the statistics, so their failure shows at once and the summary
        // stays empty.
        s.generalSection();
        QCOMPARE(s.storageStatus(), QStringLiteral("No statistics."));
        QVERIFY(s.storageSummaryText().isEmpty());
        // The later failure replaces the earlier text, and the busy flag must be cleared on this
        // path as well, or no further compaction could start.
        s.CompactStorageAsync();
        QCOMPARE(s.storageStatus(), QStringLiteral("The store is busy."));
        QVERIFY(!s.isCompactingStorage());
    }

    // A cancelled request is not a failure to report. The callback still runs, but neither the
    // status nor the summary changes.
    void cancelledStatisticsAreSilent() {
        Rig rig;
        rig.link.held.insert("storage-stats");
        rig.link.replies["storage-stats"] =
            [](const tov::TovCommand&) -> Result<tov::CommandReply> {
            return std::unexpected(Error::cancelled("The operation was canceled."));
        };
        auto& s = rig.Make();
        common::CancellationToken token;
        bool done = false;
        s.RefreshStorageAsync(token, [&] { done = true; });
        // Cancelled while the request is held, before its answer. The scripted reply then returns
        // the cancelled error that the model has to recognise.
        token.cancel();
        rig.link.Complete("storage-stats");
        QVERIFY(done);
        QVERIFY(s.storageStatus().isEmpty());
        QVERIFY(s.storageSummaryText().isEmpty());
    }
};

// Update texts, diagnostics and the host card.
class StatusTest : public QObject {
    Q_OBJECT

  private slots:
    // The status numbers are those of ShellUpdateState and the row names say what each shows. An
    // empty version or error stands for an unset one.
    void updateTexts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("progress");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("restart");
        QTest::newRow("unavailable")
            << 0 << "" << 0 << ""
            << "Automatic updates are available in installed builds." << false;
        QTest::newRow("idle") << 1 << "" << 0 << ""
                              << "Updates are checked automatically in the background." << false;
        // A number outside the known range falls back to the idle text, so an unexpected state
        // never leaves the line blank.
        QTest::newRow("unknown") << 9 << "" << 0 << ""
                                 << "Updates are checked automatically in the background." << false;
        QTest::newRow("checking") << 2 << "" << 0 << ""
                                  << QString::fromUtf8("Checking for updates…") << false;
        QTest::newRow("downloading")
            << 3 << "1.2.0" << 42 << "" << QString::fromUtf8("Downloading update 1.2.0 (42%)…")
            << false;
        QTest::newRow("downloading, no version")
            << 3 << "" << 5 << "" << QString::fromUtf8("Downloading update  (5%)…") << false;
        QTest::newRow("ready") << 4 << "1.2.0" << 100 << ""
                               << "Update 1.2.0 is downloaded and ready to install." << true;
        QTest::newRow("up to date") << 5 << "" << 0 << ""
                                    << "Brelk TOV is up to date." << false;
        QTest::newRow("failed") << 6 << "" << 0 << ""
                                << "Could not check for updates. Try again later." << false;
        // The service's own error text wins over the general sentence, which is kept for a failure
        // that brings none.
        QTest::newRow("failed with text") << 6 << "" << 0 << "The feed is offline."
                                          << "The feed is offline." << false;
    }
    void updateTexts() {
        QFETCH(int, status);
        QFETCH(QString, version);
        QFETCH(int, progress);
        QFETCH(QString, error);
        QFETCH(QString, text);
        QFETCH(bool, restart);
        Rig rig;
        auto& s = rig.Make();
        // The spy is attached after Make, so it counts the published state and not the one taken
        // at construction.
        QSignalSpy changed(&s, &SettingsViewModel::updateStatusTextChanged);
        ShellUpdateState state{status, std::nullopt, progress, std::nullopt};
        // Left unset when the row has no text, because an empty string and an absent value are
        // different things to the model's optional fields.
        if (!version.isEmpty()) state.Version = version.toStdString();
        if (!error.isEmpty()) state.Error = error.toStdString();
        rig.updates.Set(state);
        QTRY_COMPARE(changed.count(), 1);  // published states arrive queued
        QCOMPARE(s.updateStatusText(), text);
        QCOMPARE(s.showRestartToUpdate(), restart);
        QVERIFY(!s.canCheckUpdates());
    }

    void takesTheCurrentStateAtConstruction() {
        Rig rig;
        // Written straight into the field, without Set, so no notice is published. The text can
        // come from nowhere but the model reading the state as it is made.
        rig.updates.state = {5, std::nullopt, 0, std::nullopt};
        QCOMPARE(rig.Make().updateStatusText(), QStringLiteral("Brelk TOV is up to date."));
    }

    void disposedModelIgnoresUpdates() {
        Rig rig;
        // The shell has subscribed already, so its share is counted first; the model must add
        // exactly one subscriber and take that one away again.
        const auto shellOnly = rig.updates.subscribers.size();
        auto& s = rig.Make();
        QCOMPARE(rig.updates.subscribers.size(), shellOnly + 1);
        // The rig's destructor calls Dispose again, so the model has to accept a second call.
        s.Dispose();
        QCOMPARE(rig.updates.subscribers.size(), shellOnly);
    }

    void portableHidesUpdatesAndAutostart() {
        Rig rig(TovMode::Portable);
        auto& s = rig.Make();
        QVERIFY(!s.showUpdates());
        QVERIFY(!s.showAutostart());
        // A second rig in the default mode shows that the portable folder, and not the test setup,
        // is what hides the updates.
        Rig installed;
        QVERIFY(installed.Make().showUpdates());
    }

    void diagnostics() {
        Rig rig;
        QString copied;
        QString opened;
        rig.shell->CopyText = [&](const QString& text, Done done) {
            copied = text;
            done();
        };
        rig.shell->OpenDirectory = [&](const QString& folder, Done done) {
            opened = folder;
            done();
        };
        auto& s = rig.Make();
        s.CopyDiagnosticsAsync();
        QCOMPARE(s.diagnosticsStatus(), QStringLiteral("Diagnostics copied."));
        QVERIFY(copied.contains(QStringLiteral("Brelk TOV: ")));
        // The summary names versions and folders only: no token or key of the link.
        QVERIFY(!copied.contains(QString::fromStdString(rig.link.clientId)));
        s.OpenLogsFolderAsync();
        // Opening the folder succeeded, so the earlier "Diagnostics copied." is cleared instead of
        // staying beside an unrelated action.
        QVERIFY(s.diagnosticsStatus().isEmpty());
        QCOMPARE(opened, s.logsDirectory());
        QCOMPARE(s.logsDirectory(), QString::fromStdString(rig.paths.Root));
        QVERIFY(!s.appVersion().isEmpty());
    }

    void hostCardFollowsTheShell() {
        Rig rig;
        auto& s = rig.Make();
        QVERIFY(s.canStopHost());
        QSignalSpy stop(&s, &SettingsViewModel::canStopHostChanged);
        rig.link.Lose("gone");
        // At least one, since the test does not fix how many changes a lost connection goes
        // through.
        QVERIFY(stop.count() >= 1);
        QVERIFY(!s.canStopHost());
    }
};

// Resets scheduled for the next start.
class ResetTest : public QObject {
    Q_OBJECT

  private slots:
    // Asking for a reset only opens the question. Each new request replaces the one before without
    // a cancel in between, and nothing is written until it is confirmed.
    void confirmationTexts() {
        Rig rig;
        auto& s = rig.Make();
        QVERIFY(s.showResetActions());
        QVERIFY(!s.showResetConfirmation());
        QSignalSpy scope(&s, &SettingsViewModel::pendingResetScopeChanged);
        s.requestFullReset();
        QCOMPARE(scope.count(), 1);
        QVERIFY(!s.showResetActions());
        QVERIFY(s.showResetConfirmation());
        QCOMPARE(
            s.resetConfirmation(),
            QStringLiteral(
                "All local TOV data is deleted: settings, history, usage, board and drafts. TOV "
                "starts as a fresh install."));
        s.requestHistoryReset();
        QCOMPARE(s.resetConfirmation(),
                 QStringLiteral("Every saved session, its transcript and attachments are deleted. "
                                "Settings are kept."));
        s.requestSettingsReset();
        QCOMPARE(s.resetConfirmation(),
                 QStringLiteral("All settings, including provider connections, return to "
                                "their defaults. Session history is kept."));
        s.cancelReset();
        QVERIFY(s.showResetActions());
        QVERIFY(!s.PendingResetScope());
        // Cancelling leaves no trace on disk, so the next start has nothing to carry out.
        QVERIFY(!std::filesystem::exists(rig.Data() / "pending-reset.txt"));
    }

    void confirmSchedules_data() {
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("written");
        // Settings and Everything put the desktop choices back to their defaults at once, the
        // sign-in entry included. History leaves them alone.
        QTest::addColumn<bool>("turnsAutostartOff");
        QTest::newRow("settings") << int(ResetScope::Settings) << "Settings" << true;
        QTest::newRow("history") << int(ResetScope::History) << "History" << false;
        QTest::newRow("everything") << int(ResetScope::Everything) << "Everything" << true;
    }
    void confirmSchedules() {
        QFETCH(int, scope);
        QFETCH(QString, written);
        QFETCH(bool, turnsAutostartOff);
        Rig rig;
        auto& s = rig.Make();
        s.setAutostart(true);
        s.setStopOnExit(true);
        // Saves both choices as on, so that a reset has something to turn off.
        s.ApplyAsync();
        // Forgets the true recorded by that save; what remains below was registered by
        // confirmReset.
        rig.autostart->calls.clear();

        if (scope == int(ResetScope::Settings)) s.requestSettingsReset();
        if (scope == int(ResetScope::History)) s.requestHistoryReset();
        if (scope == int(ResetScope::Everything)) s.requestFullReset();
        s.confirmReset();

        QVERIFY(!s.PendingResetScope());
        QVERIFY(s.showResetActions());
        QCOMPARE(s.status(), QStringLiteral("Reset scheduled. Restart TOV to apply it."));
        // The file holds the scope's name as text. Trimming lets it end in a line break without
        // failing the comparison.
        QCOMPARE(QString::fromStdString(ReadFile(rig.Data() / "pending-reset.txt")).trimmed(),
                 written);
        // Read back through PendingReset too, so the written name and its parser are checked
        // against each other.
        QCOMPARE(PendingReset::Peek(rig.Data()), std::optional<ResetScope>(ResetScope(scope)));
        if (turnsAutostartOff) {
            QCOMPARE(rig.autostart->calls, std::vector<bool>{false});
            QVERIFY(!rig.shell->Workspace().Autostart);
            QVERIFY(!rig.shell->Workspace().StopOnExit);  // on only for the portable folder
            QVERIFY(!s.autostart());
        } else {
            QVERIFY(rig.autostart->calls.empty());
            QVERIFY(rig.shell->Workspace().Autostart);
            QVERIFY(rig.shell->Workspace().StopOnExit);
        }
    }

    // The portable default for stopping on exit is on, so a settings reset must lead there. The
    // same reset in the default mode turns it off, as confirmSchedules checks.
    void portableResetKeepsStopOnExit() {
        Rig rig(TovMode::Portable);
        auto& s = rig.Make();
        s.requestSettingsReset();
        s.confirmReset();
        QVERIFY(rig.shell->Workspace().StopOnExit);
        QVERIFY(!rig.shell->Workspace().Autostart);
    }

    void confirmWithoutPendingDoesNothing() {
        Rig rig;
        auto& s = rig.Make();
        // With no scope chosen there is nothing to confirm: no status text and no file, rather
        // than a reset with some default scope.
        s.confirmReset();
        QVERIFY(s.status().isEmpty());
        QVERIFY(!std::filesystem::exists(rig.Data() / "pending-reset.txt"));
    }

    void failedWriteShowsItsMessage() {
        Rig rig;
        auto& s = rig.Make();
        // A folder where the file belongs cannot be replaced by it.
        std::filesystem::create_directories(rig.Data() / "pending-reset.txt");
        s.requestHistoryReset();
        s.confirmReset();
        // The question closes even though the write failed, so the user has to ask for the reset
        // again.
        QVERIFY(!s.PendingResetScope());
        QVERIFY(!s.status().isEmpty());
        // The exact wording is left open; what matters is that a failure is never announced as a
        // scheduled reset.
        QVERIFY(s.status() != QStringLiteral("Reset scheduled. Restart TOV to apply it."));
    }
};

// The application object comes first because queued signals, such as published update states, need
// its event handling. The class names also stand in main's table beside this function, so a new
// class belongs in both places. The result is the failure count, and zero means that all passed.
int RunSettingsViewModelTests(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    TestRunner tests(argc, argv);
    tests.Run<RecordsTest>();
    tests.Run<SectionTest>();
    tests.Run<SaveTest>();
    tests.Run<StorageTest>();
    tests.Run<StatusTest>();
    tests.Run<ResetTest>();
    return tests.Failures();
}

#include "settings_view_model_tests.moc"

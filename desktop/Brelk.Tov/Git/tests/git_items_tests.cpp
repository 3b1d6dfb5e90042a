// Tests of the Git tab's items: worktree cards (buckets, badges, bars, pill and rail texts,
// labels, owners, overlaps) and the plain items (commit groups, dirty files, scratch areas,
// artifact options, commit rows).

#include "git_items_tests.hpp"

#include <QDateTime>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <functional>

#include "git_items.hpp"
#include "git_test_support.hpp"

using namespace brelk;
using namespace brelk::desktop;
using namespace brelk::desktop::git_testing;

using Shape = std::function<void(tov::GitWorktreeView&)>;
// Registers the callable type with Qt's meta-type system, so a table column can hold a whole setup
// function and QFETCH can hand it back to the test.
Q_DECLARE_METATYPE(Shape)

void CardItemTest::cardRules_data() {
    // Each row pairs a function that changes a plain worktree with the results the card must give
    // for it. cardRules() fetches the columns by these names, so a renamed column has to be
    // renamed there too.
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<QString>("buckets");  // a = attention, r = ready, m = merged
    QTest::addColumn<QString>("pill");
    QTest::addColumn<QString>("rail");
    QTest::addColumn<bool>("aheadBadge");
    QTest::addColumn<double>("aheadBar");
    QTest::addColumn<double>("behindBar");
    QTest::addColumn<bool>("stale");
    QTest::addColumn<bool>("dirtyOnly");

    // The typed parameters matter: QTest checks a streamed value against its column's type, so a
    // bare 0 sent to a double column would be refused. Passing through this lambda turns 0 into
    // 0.0 and a literal into a QString. The order of the stream must stay the order of the
    // addColumn calls.
    const auto row = [](const char* name, Shape shape, const char* buckets, QString pill,
                        QString rail, bool ahead, double aheadBar, double behindBar, bool stale,
                        bool dirtyOnly) {
        QTest::newRow(name) << shape << QString::fromLatin1(buckets) << pill << rail << ahead
                            << aheadBar << behindBar << stale << dirtyOnly;
    };
    const QString dot = QStringLiteral(" \u00B7 ");
    // The base branch keeps its ahead bar, 5 commits at 1.1 each giving 5.5, but shows no ahead
    // badge and joins no bucket, whatever its merge status says.
    row(
        "main clean",
        [](auto& w) {
            w.is_main = true;
            w.commits_ahead = 5;
            w.merge_status = "clean";
        },
        "", "Base branch", "Working tree is clean.", false, 5.5, 0, false, false);
    // Modified and untracked files are added up, 2 + 1 = 3, and the disk size follows in units of
    // 1024: 1536 / 1024 = 1.5 KB. Dirty files on the base branch do not raise the attention
    // bucket, as they do on other worktrees.
    row(
        "main dirty",
        [](auto& w) {
            w.is_main = true;
            w.dirty_files = 2;
            w.untracked_files = 1;
            w.disk_bytes = 1536;
        },
        "", "Base branch", "3 dirty" + dot + "1.5 KB", false, 0, 0, false, false);
    // A merged status must not put the base branch in the merged bucket; cardRules() also checks
    // on main rows that isAlreadyMerged() is false.
    row(
        "main merged status",
        [](auto& w) {
            w.is_main = true;
            w.merge_status = "merged";
        },
        "", "Base branch", "Working tree is clean.", false, 0, 0, false, false);
    row(
        "ready",
        [](auto& w) {
            w.merge_status = "clean";
            w.commits_ahead = 10;
            w.files_changed = 3;
        },
        "r", "Clean merge", "Clean merge" + dot + "3f", true, 11, 0, false, false);
    row(
        "ready and dirty",
        [](auto& w) {
            w.merge_status = "clean";
            w.commits_ahead = 40;
            w.dirty_files = 1;
        },
        // Uncommitted files hold the merge back: the card does not call it clean.
        "a", "1 dirty",
        // The ahead badge beside it tells the commits; the line does not say them twice.
        "1 dirty" + dot + "commit to merge", true, 44, 0, false, false);
    // With the file counts unknown as well, the text is "Status unknown"; the next row has known
    // file counts and gets the narrower "Merge unknown". Both bars stay at 0 rather than going
    // negative.
    row(
        "status git could not read",
        [](auto& w) {
            w.merge_status = "unknown";
            w.dirty_files = w.untracked_files = -1;
            w.commits_ahead = w.commits_behind = -1;
        },
        // Unknown is never clean nor 0: it asks for attention, its badge reads "?".
        "a", "Status unknown", "Status unknown", true, 0, 0, false, false);
    row(
        "counts git could not make",
        [](auto& w) {
            w.merge_status = "unknown";
            w.commits_ahead = w.commits_behind = -1;
        },
        "a", "Merge unknown", "Merge unknown", true, 0, 0, false, false);
    // Dirty-only means there are files to commit but no commits ahead. The "ready and dirty" row
    // has 40 commits ahead, so there the flag is false.
    row(
        "dirty only",
        [](auto& w) {
            w.merge_status = "clean";
            w.untracked_files = 4;
        },
        "a", "4 dirty", "4 dirty", false, 0, 0, false, true);
    // The behind widths in this table fit 44 / 60 per commit: 30 * 44 / 60 = 22. Being behind
    // marks the card stale, yet it needs no attention and still reads "Up to date".
    row(
        "clean nothing ahead",
        [](auto& w) {
            w.merge_status = "clean";
            w.commits_behind = 30;
        },
        "", "Up to date", "Up to date", false, 0, 22, true, false);
    row(
        "new branch", [](auto& w) { w.merge_status = "up-to-date"; }, "", "Up to date",
        "Up to date", false, 0, 0, false, false);
    row(
        "new branch, dirty",
        [](auto& w) {
            w.merge_status = "up-to-date";
            w.dirty_files = 2;
        },
        "a", "2 dirty", "2 dirty", false, 0, 0, false, true);
    // A merged card keeps its bars, 3 * 1.1 = 3.3 and 19 * 44 / 60 = 13.93, but loses the ahead
    // badge. With the next row it pins the stale limit: 19 commits behind is not stale, 20 is.
    row(
        "merged",
        [](auto& w) {
            w.merge_status = "merged";
            w.commits_ahead = 3;
            w.commits_behind = 19;
        },
        "m", "Merged", "Merged", false, 3.3, 13.933333333333334, false, false);
    row(
        "merged squash",
        [](auto& w) {
            w.merge_status = "merged-squash";
            w.commits_behind = 20;
        },
        "m", "Merged (squash)", "Merged (squash)", false, 0, 14.666666666666666, true, false);
    // Uncommitted files win over the merged status: the card leaves the merged bucket for
    // attention, so work that is in no commit is not listed among the finished worktrees. The next
    // row asks the same of a squash merge.
    row(
        "merged but dirty",
        [](auto& w) {
            w.merge_status = "merged";
            w.dirty_files = 1;
        },
        "a", "1 dirty", "1 dirty", false, 0, 0, false, true);
    row(
        "squash-merged but dirty",
        [](auto& w) {
            w.merge_status = "merged-squash";
            w.untracked_files = 2;
        },
        "a", "2 dirty", "2 dirty", false, 0, 0, false, true);
    // The conflict number counts conflict_files, while the "2f" after the dot comes from
    // files_changed. Both happen to be 2 here; the "unmerged during merge" row tells them apart
    // with 1 and 0.
    row(
        "conflict status",
        [](auto& w) {
            w.merge_status = "conflict";
            w.conflict_files = {"a", "b"};
            w.files_changed = 2;
        },
        "a", "Conflicts: 2", "Conflicts: 2" + dot + "2f", false, 0, 0, false, false);
    // While a merge is in progress, conflict_files no longer counts: one file is listed, yet the
    // card reports no conflict. The next row shows that unmerged_files decides at that time, even
    // with no conflict status.
    row(
        "conflict during merge",
        [](auto& w) {
            w.merge_status = "conflict";
            w.merge_in_progress = true;
            w.conflict_files = {"a"};
        },
        "", "Up to date", "Up to date", false, 0, 0, false, false);
    row(
        "unmerged during merge",
        [](auto& w) {
            w.merge_in_progress = true;
            w.unmerged_files = {"x"};
        },
        "a", "Conflicts: 1", "Conflicts: 1" + dot + "0f", false, 0, 0, false, false);
    row(
        "negative counts",
        [](auto& w) {
            w.commits_ahead = -3;
            w.commits_behind = -1;
            w.merge_status = "clean";
        },
        // A count below 0 is one git could not make: unknown, never up to date.
        "a", "Commits unknown", "Commits unknown", true, 0, 0, false, false);
    // The behind bar stops at 44. At 44 / 60 per commit, 600 commits would otherwise give 440.
    row(
        "far behind",
        [](auto& w) {
            w.merge_status = "clean";
            w.commits_behind = 600;
        },
        "", "Up to date", "Up to date", false, 0, 44, true, false);
    // An active owner's title takes the place of the merge text in the rail, while the pill keeps
    // the merge state. The idle owner comes first in the list, so the row fails if the card just
    // takes the first one.
    row(
        "active owner",
        [](auto& w) {
            w.merge_status = "clean";
            w.commits_ahead = 2;
            w.owners = {{"session", "s1", "Fix build", false},
                        {"session", "s2", "Port docs", true}};
        },
        "r", "Clean merge", QStringLiteral("\u25CF Port docs"), true, 2.2, 0, false, false);
}

// Runs once per row: builds a plain worktree, lets the row's function change it, and only then
// makes the card from it. A row therefore lists just the fields that differ from what Worktree()
// returns.
void CardItemTest::cardRules() {
    QFETCH(Shape, shape);
    QFETCH(QString, buckets);
    auto w = Worktree("/work/app-wt/feature", "feature");
    shape(w);
    GitWorktreeCardItem card(w);
    // A letter missing from the column is checked as firmly as one that is there, so each row also
    // proves which buckets the card stays out of.
    QCOMPARE(card.needsAttention(), buckets.contains('a'));
    QCOMPARE(card.isInReadyBucket(), buckets.contains('r'));
    QCOMPARE(card.isInMergedBucket(), buckets.contains('m'));
    QTEST(card.statusPillText(), "pill");
    QTEST(card.railSubtitle(), "rail");
    QTEST(card.showAheadBadge(), "aheadBadge");
    QFETCH(double, aheadBar);
    QFETCH(double, behindBar);
    // qFuzzyCompare works with a relative tolerance and is of no use when one side is 0, which
    // many rows expect. Adding 1 to both sides keeps the comparison meaningful; the message prints
    // the real width on failure.
    QVERIFY2(qFuzzyCompare(1 + card.aheadBarWidth(), 1 + aheadBar),
             qPrintable(QString::number(card.aheadBarWidth())));
    QVERIFY2(qFuzzyCompare(1 + card.behindBarWidth(), 1 + behindBar),
             qPrintable(QString::number(card.behindBarWidth())));
    QTEST(card.isStaleBehind(), "stale");
    QTEST(card.isDirtyOnly(), "dirtyOnly");
    // Only the base branch is closed to changes. Dirty, conflicted and merging worktrees in the
    // table must all still allow them.
    QCOMPARE(card.canMutate(), !w.is_main);
    if (w.is_main) QVERIFY(!card.isAlreadyMerged() && !card.isReadyToMerge());
}

// Walks one worktree through three states: plain, squash-merged, then unreadable. Each change to w
// is followed by a new card, and the checks after it read that card only.
void CardItemTest::labels() {
    auto w = Worktree("/work/app-wt/feature", "feature");
    w.commits_ahead = 3;
    w.commits_behind = 7;
    w.files_changed = 4;
    w.added_lines = 12;
    w.removed_lines = 5;
    w.disk_bytes = 2 * 1024 * 1024;
    w.ignored_bytes = 1024;
    w.base_branch = "develop";
    GitWorktreeCardItem card(w);
    QCOMPARE(card.aheadShortLabel(), QStringLiteral("\u21913"));
    QCOMPARE(card.behindShortLabel(), QStringLiteral("\u21937"));
    QCOMPARE(card.aheadFullLabel(), QStringLiteral("\u2191 3 ahead"));
    QCOMPARE(card.behindFullLabel(), QStringLiteral("\u2193 7 behind"));
    QCOMPARE(card.divergenceTip(),
             QStringLiteral("\u2191 3 ahead \u00B7 \u2193 7 behind vs develop"));
    QCOMPARE(card.filesCountLabel(), QStringLiteral("4f"));
    QCOMPARE(card.addedLabel(), QStringLiteral("+12"));
    // The expected sign is U+2212, the true minus, not the ASCII hyphen; the same sign stands in
    // the remove label below.
    QCOMPARE(card.removedLabel(), QStringLiteral("\u22125"));
    QVERIFY(card.hasLineStats());
    QCOMPARE(card.diskLabel(), QStringLiteral("2.0 MB (1.0 KB ignored)"));
    QCOMPARE(card.compactSizeLabel(), QStringLiteral("2.0 MB"));
    QCOMPARE(card.deleteMergedLabel(), QStringLiteral("Remove merged (\u22122.0 MB)"));
    QCOMPARE(card.mergeIntoLabel(), QStringLiteral("Merge into develop"));
    QCOMPARE(card.alreadyMergedTitle(), QStringLiteral("All commits are already in develop"));
    QCOMPARE(
        card.alreadyMergedSub(),
        QStringLiteral("Uses 2.0 MB on disk and is 7 commit(s) behind \u2014 safe to remove."));
    QVERIFY(!card.hasIgnoredCache());  // ignored bytes but no heavy folders
    QVERIFY(card.showBehindBadge());

    w.merge_status = "merged-squash";
    // The reverse of the earlier cache check: a heavy folder is listed but the ignored bytes are
    // 0. Together the two show that hasIgnoredCache() needs both. With 0 ignored bytes the disk
    // label also drops its bracketed part.
    w.heavy_ignored_dirs = {{"node_modules", 1024}};
    w.ignored_bytes = 0;
    GitWorktreeCardItem squash(w);
    QCOMPARE(squash.alreadyMergedTitle(),
             QStringLiteral("Changes are already in develop (squash-merged)"));
    QVERIFY(squash.showSquashZeroBadge());
    QVERIFY(!squash.hasIgnoredCache());
    QCOMPARE(squash.diskLabel(), QStringLiteral("2.0 MB"));
    // Its changes are in the base: no net diff is shown for it.
    QVERIFY(!squash.hasLineStats());

    // Counts git could not make read "?" and "unknown", never 0.
    w.merge_status = "unknown";
    w.commits_ahead = w.commits_behind = w.files_changed = -1;
    GitWorktreeCardItem unknown(w);
    QCOMPARE(unknown.aheadShortLabel(), QStringLiteral("\u2191?"));
    QCOMPARE(unknown.behindShortLabel(), QStringLiteral("\u2193?"));
    QCOMPARE(unknown.aheadFullLabel(), QStringLiteral("commits ahead unknown"));
    QCOMPARE(unknown.filesCountLabel(), QStringLiteral("?f"));
    QVERIFY(unknown.showAheadBadge() && unknown.showBehindBadge());
}

void CardItemTest::ownersAndOverlaps() {
    auto main = Main();
    main.owners = {{"session", "s1", "Idle one", false}};
    // On the base branch an idle owner does not count as primary; it takes an active one. The
    // feature worktree below accepts an idle owner.
    QVERIFY(!GitWorktreeCardItem(main).hasPrimaryOwner());
    main.owners.push_back({"routine", "r1", "Nightly", true});
    GitWorktreeCardItem mainCard(main);
    QCOMPARE(mainCard.primaryOwnerId(), QStringLiteral("r1"));
    QVERIFY(mainCard.isPrimaryOwnerActive());

    auto w = Worktree("/work/app-wt/feature", "feature");
    // An owner without a title still counts: the label is empty, but the id is there to link to.
    w.owners = {{"session", "s1", "", false}};
    GitWorktreeCardItem idle(w);
    QVERIFY(idle.hasPrimaryOwner());
    QVERIFY(!idle.isPrimaryOwnerActive());
    QCOMPARE(idle.primaryOwnerLabel(), QString());
    QCOMPARE(idle.primaryOwnerId(), QStringLiteral("s1"));
    QVERIFY(!GitWorktreeCardItem(Worktree("/x", "x")).hasPrimaryOwner());

    tov::GitWorktreeOverlap wide{"/work/app-wt/other", "other", {}};
    // Twelve files go past what the tip lists: the summary gives the full count, 12, while the tip
    // stops after f8 and adds no sign that more follow.
    for (int i = 1; i <= 12; ++i) wide.files.push_back("f" + std::to_string(i));
    w.overlaps = {wide, {"/work/app-wt/docs", "docs", {"README.md"}}};
    GitWorktreeCardItem card(w);
    QVERIFY(card.hasOverlaps());
    QCOMPARE(card.overlapSummary(),
             QStringLiteral("Overlaps with other (12) \u00B7 Overlaps with docs (1)"));
    QCOMPARE(card.overlapTip(),
             QStringLiteral("other: f1, f2, f3, f4, f5, f6, f7, f8\ndocs: README.md"));
}

void CardItemTest::stateNotifiesOnlyOnChange() {
    GitWorktreeCardItem card(Ready("feature"));
    QCOMPARE(card.mergeStrategy(), QStringLiteral("squash"));
    QCOMPARE(GitWorktreeCardItem::mergeStrategies(),
             QStringList(
                 {QStringLiteral("squash"), QStringLiteral("merge"), QStringLiteral("ff-only")}));
    QVERIFY(card.removeAfterMerge());
    // The spies must be attached before the setters run. "merge" differs from the default "squash"
    // checked above, so the first call is a real change and the second a repeat that must stay
    // silent.
    QSignalSpy selected(&card, &GitWorktreeCardItem::isSelectedChanged);
    QSignalSpy strategy(&card, &GitWorktreeCardItem::mergeStrategyChanged);
    card.setIsSelected(true);
    card.setIsSelected(true);
    card.setMergeStrategy(QStringLiteral("merge"));
    card.setMergeStrategy(QStringLiteral("merge"));
    QCOMPARE(selected.count(), 1);
    QCOMPARE(strategy.count(), 1);
}

void PlainItemTest::sessionLinks() {
    const auto group = [](std::string kind, std::optional<std::string> id) {
        tov::GitCommitGroup g;
        g.source_kind = std::move(kind);
        g.source_id = std::move(id);
        return GitCommitGroupItem{g, {}};
    };
    QVERIFY(group("session", "s1").hasSessionLink());
    QVERIFY(group("routine", "r1").hasSessionLink());
    // The kind is matched with its case, and an id of blanks counts as no id. A link needs both a
    // known kind and a usable id.
    QVERIFY(!group("Session", "s1").hasSessionLink());
    QVERIFY(!group("external", "s1").hasSessionLink());
    QVERIFY(!group("session", "  ").hasSessionLink());
    QVERIFY(!group("session", std::nullopt).hasSessionLink());
    QCOMPARE(group("session", std::nullopt).sourceId(), QString());
}

void PlainItemTest::dirtyFileKinds_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("diffKind");  // -1: no diff
    QTest::addColumn<QString>("label");
    QTest::newRow("untracked") << "?" << -1 << "Added";
    QTest::newRow("added") << "A" << -1 << "Added";
    QTest::newRow("modified") << "M" << 2 << "Modified";
    QTest::newRow("type") << "T" << -1 << "Modified";
    QTest::newRow("deleted") << "D" << -1 << "Deleted";
    QTest::newRow("renamed") << "R" << -1 << "Renamed";
    QTest::newRow("copied") << "C" << -1 << "Copied";
    QTest::newRow("unmerged") << "U" << -1 << "Merge conflict";
    // A code with no label of its own falls back to the kind of the diff, and without a diff the
    // raw code is shown. A known letter wins over the diff: "M" with the same kind 2 stays
    // "Modified".
    QTest::newRow("two letters with diff") << "??" << 2 << "Deleted";
    QTest::newRow("two letters without diff") << "??" << -1 << "??";
    QTest::newRow("unknown letter") << "X" << -1 << "X";
}

void PlainItemTest::dirtyFileKinds() {
    QFETCH(QString, code);
    QFETCH(int, diffKind);
    GitDirtyFileItem item{{"src/a.cpp", code.toStdString(), false}, "/work/app", std::nullopt};
    if (diffKind >= 0) {
        item.Diff = Change("src/a.cpp", 1, 0);
        item.Diff->kind = diffKind;
    }
    QTEST(item.kindLabel(), "label");
    QCOMPARE(item.isUntracked(), code == QLatin1String("?"));
    QVERIFY(!item.hasPreview());
}

void PlainItemTest::dirtyFilePaths() {
    GitDirtyFileItem item{{"src/a.cpp", "M", false}, "/work/app-wt/feature", std::nullopt};
    QCOMPARE(item.fullPath(), QStringLiteral("/work/app-wt/feature/src/a.cpp"));
    QCOMPARE(item.OpenablePath(), std::optional<std::string>("/work/app-wt/feature/src/a.cpp"));
    // OpenablePath() must give nothing for a path that leaves the worktree. "src/../../x" starts
    // inside but climbs one level too far and ends at /work/app-wt/x. An absolute path and an
    // empty one are refused too.
    for (const char* outside : {"../other/a.cpp", "src/../../x", "/etc/passwd", ""}) {
        item.Status.relative_path = outside;
        QVERIFY2(!item.OpenablePath(), outside);
    }
    // The loop leaves its last refused path in the item, so a normal one is put back first. A diff
    // alone gives no preview; it needs at least one line.
    item.Status.relative_path = "src/a.cpp";
    item.Diff = Change("src/a.cpp", 1, 0);
    QVERIFY(!item.hasPreview());
    item.Diff->lines = {"+x"};
    QVERIFY(item.hasPreview());
}

void PlainItemTest::scratchAndArtifacts() {
    const auto scratch = [](bool active, bool archived, std::int64_t bytes) {
        tov::ScratchSessionDiskUsage usage;
        usage.title = "Port docs";
        usage.active = active;
        usage.archived = archived;
        usage.disposable_bytes = bytes;
        return GitScratchItem{usage};
    };
    // Active wins over archived in the badge. It also blocks cleaning however much could be freed,
    // and an idle area with 0 disposable bytes has nothing to clean.
    QCOMPARE(scratch(true, true, 1 << 30).stateBadge(), QStringLiteral("Working"));
    QVERIFY(!scratch(true, false, 1 << 30).canClean());
    QCOMPARE(scratch(false, true, 0).stateBadge(), QStringLiteral("ARCHIVE"));
    QVERIFY(!scratch(false, true, 0).canClean());
    QCOMPARE(scratch(false, false, 2048).stateBadge(), QStringLiteral("Idle"));
    QVERIFY(scratch(false, false, 2048).canClean());
    QCOMPARE(scratch(false, false, 2048).sizeLabel(), QStringLiteral("2.0 KB"));

    GitArtifactOption option("/work/app-wt/feature", "feature", "node_modules", 3 * 1024 * 1024);
    // An artifact option starts out selected.
    QVERIFY(option.isSelected());
    QCOMPARE(option.displayPath(), QStringLiteral("feature / node_modules"));
    QCOMPARE(option.sizeLabel(), QStringLiteral("3.0 MB"));
}

void PlainItemTest::commitRow() {
    tov::GitCommitItem commit;
    commit.short_sha = "abc1234";
    commit.timestamp_utc = std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} +
                           std::chrono::hours{5} + std::chrono::minutes{6};
    GitCommitEntryItem entry(commit);
    // The expected text is worked out in the time zone and locale of the machine running the test,
    // so it holds anywhere. 05:06 UTC may fall on the previous day in a western zone, and the
    // label must follow that shift.
    const QDateTime local = QDateTime(QDate(2026, 3, 4), QTime(5, 6), QTimeZone::utc())
                                .toTimeZone(QTimeZone::systemTimeZone());
    // A commit of any day: the culture's date and time of day.
    QCOMPARE(entry.timeLabel(), QLocale().toString(local, QLocale::ShortFormat));
    QVERIFY(!entry.diffValue().isValid());
    QSignalSpy diff(&entry, &GitCommitEntryItem::diffChanged);
    // An empty list is still a diff: it has to count as set and notify once, so "no files changed"
    // stays distinct from the state before SetDiff(), where diffValue() is invalid.
    entry.SetDiff(std::vector<tov::FileChange>{});
    QCOMPARE(diff.count(), 1);
    QVERIFY(entry.Diff().has_value());
}

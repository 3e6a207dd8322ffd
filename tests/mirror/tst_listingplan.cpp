/*
 * Drives a ListingPlan through scripted steps and checks each answer. followsTheWalk starts a plan
 * at the root with a depth bound and sets the bounds on listings and entries. It then runs the
 * script lines in order: planning subfolders, taking the next folder to list ahead, delivering
 * listings, claiming folders for the walk and leaving them. The rows cover walk order, both
 * bounds, duplicate plans, failed listings, leaving and the depth limit.
 */
#include "mirror/listingplan.h"

#include <QtTest>

// The order in which folders are listed ahead of a depth-first walk, and
// what bounds and leaving do to it. Each script line is one step:
//   "plan P: A B C"   the subfolders of P, in walk order
//   "take X"          the next request must be X ("take -" none)
//   "deliver X N"     X listed with N entries ("deliver X failed")
//   "claim X listed|yourself|underway"
//   "leave X"
class TestListingPlan : public QObject
{
    Q_OBJECT

private slots:
    void followsTheWalk_data();
    void followsTheWalk();
};

namespace {

// Builds a listing with N distinct entries named f0, f1 and so on; the count is what the
// entriesMost rows measure.
FolderListing listingOf(int entries)
{
    FolderListing listing;
    for (int i = 0; i < entries; ++i) {
        RemoteEntry entry;
        entry.name = QStringLiteral("f%1").arg(i);
        listing.entries.append(entry);
    }
    listing.listedAt = QDateTime::currentDateTimeUtc();
    return listing;
}

// Any word other than listed or underway, yourself included, expects ListItYourself.
ListingPlan::Claim claimNamed(const QString &word)
{
    if (word == QLatin1String("listed"))
        return ListingPlan::Claim::Listed;
    if (word == QLatin1String("underway"))
        return ListingPlan::Claim::UnderWay;
    return ListingPlan::Claim::ListItYourself;
}

} // namespace

void TestListingPlan::followsTheWalk_data()
{
    QTest::addColumn<int>("listingsMost");
    QTest::addColumn<int>("entriesMost");
    QTest::addColumn<int>("maxDepth");
    QTest::addColumn<QStringList>("script");

    QTest::newRow("subfolders come before later siblings")
        << 10 << 1000 << 64
        << QStringList{"plan /: /a /b", "take /a", "deliver /a 3", "plan /a: /a/x /a/y", "take /a/x",
                       "take /a/y", "take /b", "take -"};
    // /a and /b fill both places, and /a still holds one after delivery until the walk claims it;
    // only then does /c fit.
    QTest::newRow("bounded by listings under way or held")
        << 2 << 1000 << 64
        << QStringList{"plan /: /a /b /c", "take /a", "take /b", "take -", "deliver /a 1", "take -",
                       "claim /a listed", "take /c", "take -"};
    // /a's 150 entries exceed the 100 allowed, so nothing more is taken until it is claimed,
    // though the first listing was taken despite the bound.
    QTest::newRow("bounded by entries held, one always allowed")
        << 10 << 100 << 64
        << QStringList{"plan /: /a /b /c", "take /a", "deliver /a 150", "take -", "claim /a listed", "take /b",
                       "take /c"};
    // Claiming a folder nobody took hands it to the walk, so /b comes next; after /b is claimed as
    // Listed, a second claim gets ListItYourself.
    QTest::newRow("a folder nobody took is the walk's")
        << 10 << 1000 << 64
        << QStringList{"plan /: /a /b", "claim /a yourself", "take /b", "claim /b underway", "deliver /b 2",
                       "claim /b listed", "claim /b yourself"};
    QTest::newRow("a failed listing is the walk's")
        << 10 << 1000 << 64 << QStringList{"plan /: /a", "take /a", "deliver /a failed", "claim /a yourself"};
    QTest::newRow("planned twice counts once")
        << 10 << 1000 << 64
        << QStringList{"plan /: /a /b", "plan /: /a /b", "take /a", "take /b", "take -"};
    // Once /a is left, the delivery and the plan for /a/x count for nothing, and the next request
    // skips to /b.
    QTest::newRow("leaving a folder forgets what lies below it")
        << 10 << 1000 << 64
        << QStringList{"plan /: /a /b", "take /a", "deliver /a 1", "plan /a: /a/x /a/y", "take /a/x",
                       "leave /a", "deliver /a/x 4", "claim /a/x yourself", "plan /a/x: /a/x/deep", "take /b",
                       "take -"};
    // /a/x and /a/y fill both places; leaving /a frees them, so /b can be taken.
    QTest::newRow("leaving frees the places of listings held below")
        << 2 << 1000 << 64
        << QStringList{"plan /: /a /b", "claim /a yourself", "plan /a: /a/x /a/y", "take /a/x", "take /a/y",
                       "take -", "deliver /a/x 1", "leave /a", "take /b"};
    // With maxDepth 1, /a's subfolders are planned but never requested.
    QTest::newRow("nothing below the deepest folder")
        << 10 << 1000 << 1 << QStringList{"plan /: /a", "claim /a yourself", "plan /a: /a/x", "take -"};
    QTest::newRow("a folder the plan does not know plans nothing")
        << 10 << 1000 << 64 << QStringList{"plan /elsewhere: /elsewhere/a", "take -"};
}

void TestListingPlan::followsTheWalk()
{
    QFETCH(int, listingsMost);
    QFETCH(int, entriesMost);
    QFETCH(int, maxDepth);
    QFETCH(QStringList, script);

    ListingPlan plan;
    // start comes before setBounds and before every script step.
    plan.start(QStringLiteral("/"), maxDepth);
    plan.setBounds(listingsMost, entriesMost);
    for (const QString &line : qAsConst(script)) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString &verb = words.at(0);
        if (verb == QLatin1String("plan")) {
            QString parent = words.at(1);
            // Script lines write the parent as "P:", so the trailing colon is cut off.
            parent.chop(1); // the colon
            plan.plan(parent, words.mid(2));
        } else if (verb == QLatin1String("take")) {
            QString folder;
            const bool taken = plan.takeRequest(folder);
            // A false takeRequest is written as "-", so a script can expect no request.
            QCOMPARE(taken ? folder : QStringLiteral("-"), words.at(1));
        } else if (verb == QLatin1String("deliver")) {
            const bool failed = words.at(2) == QLatin1String("failed");
            // A failed delivery passes false with an empty listing.
            plan.deliver(words.at(1), !failed, failed ? FolderListing() : listingOf(words.at(2).toInt()));
        } else if (verb == QLatin1String("claim")) {
            FolderListing listing;
            const ListingPlan::Claim claim = plan.claim(words.at(1), listing);
            QVERIFY2(claim == claimNamed(words.at(2)), qPrintable(line));
            // A Listed claim must hand over the delivered entries; each script delivers at least
            // one entry before such a claim.
            if (claim == ListingPlan::Claim::Listed)
                QVERIFY(!listing.entries.isEmpty());
        } else if (verb == QLatin1String("leave")) {
            plan.leave(words.at(1));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown step: ") + line));
        }
    }
}

QTEST_APPLESS_MAIN(TestListingPlan)
#include "tst_listingplan.moc"

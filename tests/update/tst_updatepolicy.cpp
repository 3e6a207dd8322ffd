/*
 * Unit tests for the update policy functions, written as QtTest data-driven pairs: each `_data`
 * method builds a table of named rows and the matching test method fetches one row at a time and
 * checks the result. They cover version comparison, when an automatic check is due, the verdict on
 * an offered version, the endpoint URL and proposed text derived from a stored setting, and the
 * setting stored from a user's answer.
 */
#include "update/updateinfo.h"
#include "update/updatepolicy.h"

#include <QtTest>

// Registering the enum with the meta-type system is what lets it serve as a column type in
// `addColumn` and `QFETCH`.
Q_DECLARE_METATYPE(UpdateVerdict)

class TestUpdatePolicy : public QObject
{
    Q_OBJECT

private slots:
    void compareVersions_data();
    void compareVersions();
    void automaticCheckDue_data();
    void automaticCheckDue();
    void verdict_data();
    void verdict();
    void endpointInEffect_data();
    void endpointInEffect();
    void endpointSettingFromAnswer_data();
    void endpointSettingFromAnswer();
};

void TestUpdatePolicy::compareVersions_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");

    QTest::newRow("same") << "1.0.0" << "1.0.0" << 0;
    QTest::newRow("patch newer") << "1.0.1" << "1.0.0" << 1;
    QTest::newRow("minor older") << "1.1.9" << "1.2.0" << -1;
    QTest::newRow("major decides first") << "2.0" << "1.99.99" << 1;
    // Parts compare as numbers, so 10 beats 9 even though "1.10" sorts before "1.9" as text.
    QTest::newRow("numeric, not textual") << "1.10" << "1.9" << 1;
    QTest::newRow("missing part is 0") << "1.2" << "1.2.0" << 0;
    QTest::newRow("longer with a non-zero tail") << "1.2.0.1" << "1.2" << 1;
    QTest::newRow("leading zeros") << "1.02" << "1.2" << 0;
    QTest::newRow("surrounding blanks") << "  1.0.1\t" << "1.0.1" << 0;
    // A part that does not parse as a whole number counts as 0, so "1.0-beta" and "1.1-beta" both
    // compare equal to "1.0".
    QTest::newRow("suffix makes the part 0") << "1.0-beta" << "1.0" << 0;
    QTest::newRow("suffix hides a minor number") << "1.1-beta" << "1.0" << 0;
    QTest::newRow("empty part kept") << "1..2" << "1.0.2" << 0;
    // The empty part is 0, so "1..2" reads as 1.0.2, which is below 1.2.0.
    QTest::newRow("empty part is not skipped") << "1..2" << "1.2" << -1;
    QTest::newRow("empty text") << "" << "0.0" << 0;
    QTest::newRow("empty against a version") << "" << "0.0.1" << -1;
    // A part too large for 32 bits fails to parse and counts as 0, making this equal to "1.0".
    QTest::newRow("out of 32-bit range is 0") << "1.99999999999" << "1.0" << 0;
    QTest::newRow("largest 32-bit part") << "1.2147483647" << "1.2147483646" << 1;
    // "v2" is not a number, so it counts as 0 and falls below 1.
    QTest::newRow("letters") << "v2" << "1" << -1;
    // A minus sign is parsed, so -1 sorts below 0.
    QTest::newRow("negative part") << "1.-1" << "1.0" << -1;
}

void TestUpdatePolicy::compareVersions()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);

    // The reversed call must give the negated result, so each row also checks that the comparison
    // is antisymmetric.
    QCOMPARE(::compareVersions(a, b), expected);
    QCOMPARE(::compareVersions(b, a), -expected);
}

void TestUpdatePolicy::automaticCheckDue_data()
{
    QTest::addColumn<QDateTime>("lastCheck");
    QTest::addColumn<bool>("due");

    // 72000 seconds is 20 hours; the rows below sit on either side of that distance from this
    // fixed moment.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QTest::newRow("never checked") << QDateTime() << true;
    QTest::newRow("just now") << now << false;
    QTest::newRow("a second short of 20 hours") << now.addSecs(-72000 + 1) << false;
    QTest::newRow("exactly 20 hours") << now.addSecs(-72000) << true;
    QTest::newRow("three days ago") << now.addDays(-3) << true;
    // Times in the future are expected to be not due for up to 19 hours ahead, but due a year
    // ahead.
    QTest::newRow("an hour in the future") << now.addSecs(3600) << false;
    QTest::newRow("19 hours in the future") << now.addSecs(19 * 3600) << false;
    // 12:00 at UTC+2 is 10:00 UTC, two hours before now, so no check is due yet.
    QTest::newRow("a year in the future") << now.addYears(1) << true;
    // The stored time carries its own offset; the distance is what counts.
    QTest::newRow("two hours ago, other offset")
        << QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::OffsetFromUTC, 2 * 3600) << false;
}

void TestUpdatePolicy::automaticCheckDue()
{
    QFETCH(QDateTime, lastCheck);
    QFETCH(bool, due);

    // Must be the same moment as in `automaticCheckDue_data`, because the rows are offsets from
    // it.
    const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    QCOMPARE(isAutomaticUpdateCheckDue(lastCheck, now), due);
}

void TestUpdatePolicy::verdict_data()
{
    QTest::addColumn<QString>("latest");
    QTest::addColumn<bool>("critical");
    QTest::addColumn<QString>("skipped");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<UpdateVerdict>("expected");

    QTest::newRow("same version, automatic") << "1.0.0" << false << "" << false << UpdateVerdict::UpToDate;
    QTest::newRow("same version, manual") << "1.0.0" << false << "" << true << UpdateVerdict::UpToDate;
    // A version at or below the installed one is up to date, even when marked critical and checked
    // by hand.
    QTest::newRow("older version") << "0.9.5" << true << "" << true << UpdateVerdict::UpToDate;
    QTest::newRow("newer") << "1.0.1" << false << "" << false << UpdateVerdict::Offer;
    QTest::newRow("skipped, automatic") << "1.0.1" << false << "1.0.1" << false << UpdateVerdict::Skipped;
    // A manual check ignores the skipped version and offers it anyway.
    QTest::newRow("skipped, manual") << "1.0.1" << false << "1.0.1" << true << UpdateVerdict::Offer;
    QTest::newRow("newer than the skipped") << "1.0.2" << false << "1.0.1" << false << UpdateVerdict::Offer;
    // Everything up to and including the skipped version stays skipped, not only an exact match.
    QTest::newRow("older than the skipped") << "1.0.1" << false << "1.0.2" << false << UpdateVerdict::Skipped;
    // A critical update overrides the skip.
    QTest::newRow("critical after a skip") << "1.0.1" << true << "1.0.1" << false << UpdateVerdict::Offer;
    QTest::newRow("skipped written differently") << "1.0.1" << false << "1.0.1.0" << false
                                                 << UpdateVerdict::Skipped;
}

void TestUpdatePolicy::verdict()
{
    QFETCH(QString, latest);
    QFETCH(bool, critical);
    QFETCH(QString, skipped);
    QFETCH(bool, manual);
    QFETCH(UpdateVerdict, expected);

    // The remaining fields keep their defaults; only the latest version and the critical flag take
    // part here.
    UpdateInfo info;
    info.latestVersion = latest;
    info.critical = critical;
    // The installed version is fixed at 1.0.0 for every row.
    QCOMPARE(updateVerdict(info, QStringLiteral("1.0.0"), skipped, manual), expected);
}

void TestUpdatePolicy::endpointInEffect_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QString>("proposed");

    const QUrl builtIn(defaultUpdateEndpoint());
    // A blank setting selects the built-in endpoint for both the URL and the text proposed to the
    // user.
    QTest::newRow("empty") << "" << builtIn << defaultUpdateEndpoint();
    QTest::newRow("blanks only") << "   \t" << builtIn << defaultUpdateEndpoint();
    QTest::newRow("own endpoint") << "https://updates.example.org/v2.json"
                                  << QUrl(QStringLiteral("https://updates.example.org/v2.json"))
                                  << "https://updates.example.org/v2.json";
    // The URL is taken from the trimmed setting, but the proposed text keeps the setting exactly
    // as stored, blanks included.
    QTest::newRow("own endpoint with blanks") << "  http://127.0.0.1:8080/latest.json "
                                              << QUrl(QStringLiteral("http://127.0.0.1:8080/latest.json"))
                                              << "  http://127.0.0.1:8080/latest.json ";
    // Tolerant parsing percent-encodes the space instead of rejecting the URL.
    QTest::newRow("tolerant parsing") << "https://updates.example.org/a b.json"
                                      << QUrl(QStringLiteral("https://updates.example.org/a%20b.json"))
                                      << "https://updates.example.org/a b.json";
}

void TestUpdatePolicy::endpointInEffect()
{
    QFETCH(QString, setting);
    QFETCH(QUrl, url);
    QFETCH(QString, proposed);

    QCOMPARE(updateUrlFromEndpoint(setting), url);
    QCOMPARE(proposedEndpointText(setting), proposed);
}

void TestUpdatePolicy::endpointSettingFromAnswer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("stored");

    QTest::newRow("empty restores the default") << "" << "";
    QTest::newRow("blanks restore the default") << "  " << "";
    // An answer equal to the default is stored as an empty setting, so the default is not pinned
    // in the settings.
    QTest::newRow("the default itself") << defaultUpdateEndpoint() << "";
    QTest::newRow("the default with blanks") << " " + defaultUpdateEndpoint() + "\n" << "";
    QTest::newRow("own endpoint, trimmed") << " https://updates.example.org/v2.json "
                                           << "https://updates.example.org/v2.json";
    // No validation is done; any non-blank answer is stored trimmed.
    QTest::newRow("anything else is kept") << "not a url" << "not a url";
}

void TestUpdatePolicy::endpointSettingFromAnswer()
{
    QFETCH(QString, answer);
    QFETCH(QString, stored);

    const QString setting = ::endpointSettingFromAnswer(answer);
    QCOMPARE(setting, stored);
    // Whatever was stored, the endpoint in effect is what the user meant.
    const QString meant = answer.trimmed().isEmpty() ? defaultUpdateEndpoint() : answer.trimmed();
    // This checks the round trip: an empty stored value maps back to the default, so the URL in
    // effect matches what the user typed.
    QCOMPARE(updateUrlFromEndpoint(setting), QUrl(meant, QUrl::TolerantMode));
}

// Runs the tests without creating a QApplication object.
QTEST_APPLESS_MAIN(TestUpdatePolicy)
#include "tst_updatepolicy.moc"

// The progress estimate every view reads: bytes, percentage, the smoothed
// rate and the time left, on a clock the test moves by hand.

#include "model/transferestimate.h"

#include <QtTest>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// One report: at this time, so many bytes of so many; final 0: the total may
// still grow.
struct Step
{
    qint64 atMs = 0;
    qint64 done = 0;
    qint64 total = -1;
    bool final = true;
};
using Steps = QList<Step>;

// A report a second of `perSecond` bytes, from 0 up to `seconds`.
Steps steady(int seconds, qint64 perSecond, qint64 total, bool final = true)
{
    Steps steps;
    for (int second = 0; second <= seconds; ++second)
        steps.append({second * 1000, second * perSecond, total, final});
    return steps;
}

Steps operator+(Steps steps, const Step &step)
{
    steps.append(step);
    return steps;
}

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestTransferEstimate : public QObject
{
    Q_OBJECT

private slots:
    void estimate_data();
    void estimate();
    void stallBringsTheRateDown();
    void timeLeftText_data();
    void timeLeftText();
    void filesText_data();
    void filesText();
};

void TestTransferEstimate::estimate_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<qint64>("askAtMs");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("secondsLeft");
    QTest::addColumn<QString>("text");

    // 1 MB a second for five seconds of 64 MB: 59 MB left at 1 MB/s.
    QTest::newRow("steady") << steady(5, kMiB, 64 * kMiB) << qint64(5000) << 7 << qint64(59)
                            << QStringLiteral("5.0 MB of 64.0 MB \u00B7 7% \u00B7 59 s left");
    // Three seconds without a byte: 2 MB in the last five seconds, 0.4 MB/s.
    QTest::newRow("stall") << steady(5, kMiB, 64 * kMiB) << qint64(8000) << 7 << qint64(148)
                           << QStringLiteral("5.0 MB of 64.0 MB \u00B7 7% \u00B7 2 min 28 s left");
    // Longer than the window: no rate, so no time left rather than forever.
    QTest::newRow("stall past the window") << steady(5, kMiB, 64 * kMiB) << qint64(10000) << 7 << qint64(-1)
                                           << QStringLiteral("5.0 MB of 64.0 MB \u00B7 7%");
    // A burst of a MB in a tenth of a second moves the rate from 1 to 1.18
    // MB/s, not to the 10 MB/s of that moment.
    QTest::newRow("burst") << steady(5, kMiB, 64 * kMiB) + Step{5100, 6 * kMiB, 64 * kMiB} << qint64(5100) << 9
                           << qint64(50) << QStringLiteral("6.0 MB of 64.0 MB \u00B7 9% \u00B7 50 s left");
    QTest::newRow("unknown total") << steady(5, kMiB, -1) << qint64(5000) << -1 << qint64(-1)
                                   << QStringLiteral("5.0 MB");
    QTest::newRow("total reached") << steady(4, 16 * kMiB, 64 * kMiB) << qint64(4000) << 100 << qint64(0)
                                   << QStringLiteral("64.0 MB of 64.0 MB \u00B7 100%");
    QTest::newRow("zero bytes") << Steps{{0, 0, 0}} << qint64(0) << 100 << qint64(0)
                                << QStringLiteral("0 B of 0 B \u00B7 100%");
    // Before a second has passed the rate says too little to go by.
    QTest::newRow("first moments") << Steps{{0, 0, 64 * kMiB}, {600, 4 * kMiB, 64 * kMiB}} << qint64(900) << 6
                                   << qint64(-1) << QStringLiteral("4.0 MB of 64.0 MB \u00B7 6%");
    QTest::newRow("total still growing") << steady(5, kMiB, 20 * kMiB, false) << qint64(5000) << -1 << qint64(-1)
                                         << QStringLiteral("5.0 MB of at least 20.0 MB");
    // The walk ends and the total is final: the rate seen so far counts.
    QTest::newRow("total grew, then final")
        << steady(5, kMiB, 20 * kMiB, false) + Step{5000, 5 * kMiB, 30 * kMiB, true} << qint64(5000) << 16
        << qint64(25) << QStringLiteral("5.0 MB of 30.0 MB \u00B7 16% \u00B7 25 s left");
    // Started again from the beginning: the old rate no longer applies.
    QTest::newRow("restarted") << steady(5, kMiB, 64 * kMiB) + Step{5500, kMiB / 2, 64 * kMiB} << qint64(6000) << 0
                               << qint64(-1) << QStringLiteral("512.0 KB of 64.0 MB \u00B7 0%");
    QTest::newRow("an hour and more") << steady(5, kMiB, 3905 * kMiB) << qint64(5000) << 0 << qint64(3900)
                                      << QStringLiteral("5.0 MB of 3905.0 MB \u00B7 0% \u00B7 1 h 5 min left");
}

void TestTransferEstimate::estimate()
{
    QFETCH(Steps, steps);
    QFETCH(qint64, askAtMs);
    QFETCH(int, percent);
    QFETCH(qint64, secondsLeft);
    QFETCH(QString, text);

    qint64 nowMs = 0;
    TransferEstimate estimate([&nowMs] { return nowMs; });
    for (const Step &step : steps) {
        nowMs = step.atMs;
        estimate.update(step.done, step.total, step.final);
    }
    nowMs = askAtMs;
    QCOMPARE(estimate.percent(), percent);
    QCOMPARE(estimate.secondsLeft(), secondsLeft);
    QCOMPARE(estimate.text(), text);
}

// While nothing comes the rate falls step by step and the time left grows,
// without a report to set it off.
void TestTransferEstimate::stallBringsTheRateDown()
{
    qint64 nowMs = 0;
    TransferEstimate estimate([&nowMs] { return nowMs; });
    for (const Step &step : steady(5, kMiB, 64 * kMiB)) {
        nowMs = step.atMs;
        estimate.update(step.done, step.total, step.final);
    }
    QCOMPARE(estimate.rate(), double(kMiB));
    double lastRate = estimate.rate();
    qint64 lastLeft = estimate.secondsLeft();
    for (nowMs = 6000; nowMs < 10000; nowMs += 1000) {
        QVERIFY2(estimate.rate() < lastRate, qPrintable(QString::number(nowMs)));
        QVERIFY2(estimate.secondsLeft() > lastLeft, qPrintable(QString::number(nowMs)));
        lastRate = estimate.rate();
        lastLeft = estimate.secondsLeft();
    }
    QCOMPARE(estimate.rate(), 0.0);
    // Bytes again: the rate comes back from what the window holds.
    nowMs = 11000;
    estimate.update(7 * kMiB, 64 * kMiB);
    QVERIFY(estimate.rate() > 0);
    QVERIFY(estimate.secondsLeft() > 0);
}

void TestTransferEstimate::timeLeftText_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << QStringLiteral("0 s left");
    QTest::newRow("seconds") << qint64(45) << QStringLiteral("45 s left");
    QTest::newRow("a minute") << qint64(60) << QStringLiteral("1 min left");
    QTest::newRow("minutes and seconds") << qint64(130) << QStringLiteral("2 min 10 s left");
    QTest::newRow("an hour") << qint64(3600) << QStringLiteral("1 h left");
    QTest::newRow("hours and minutes") << qint64(3900) << QStringLiteral("1 h 5 min left");
    QTest::newRow("seconds left out") << qint64(3959) << QStringLiteral("1 h 5 min left");
}

void TestTransferEstimate::timeLeftText()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(TransferEstimate::timeLeftText(seconds), text);
}

void TestTransferEstimate::filesText_data()
{
    QTest::addColumn<int>("filesDone");
    QTest::addColumn<int>("filesTotal");
    QTest::addColumn<bool>("final");
    QTest::addColumn<QString>("text");
    QTest::newRow("walk over") << 3 << 12 << true
                               << QStringLiteral("3 of 12 files \u00B7 2.0 MB of 8.0 MB \u00B7 25% \u00B7 6 s left");
    QTest::newRow("one file") << 0 << 1 << true
                              << QStringLiteral("0 of 1 file \u00B7 2.0 MB of 8.0 MB \u00B7 25% \u00B7 6 s left");
    QTest::newRow("still walking") << 3 << 12 << false
                                   << QStringLiteral("3 of at least 12 files \u00B7 2.0 MB of at least 8.0 MB");
}

void TestTransferEstimate::filesText()
{
    QFETCH(int, filesDone);
    QFETCH(int, filesTotal);
    QFETCH(bool, final);
    QFETCH(QString, text);

    qint64 nowMs = 0;
    TransferEstimate estimate([&nowMs] { return nowMs; });
    for (const Step &step : steady(2, kMiB, 8 * kMiB, final)) {
        nowMs = step.atMs;
        estimate.update(step.done, step.total, step.final);
    }
    QCOMPARE(estimate.textWithFiles(filesDone, filesTotal), text);
}

QTEST_GUILESS_MAIN(TestTransferEstimate)
#include "tst_transferestimate.moc"

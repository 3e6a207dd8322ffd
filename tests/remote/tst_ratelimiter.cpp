// The bandwidth limit's token bucket on a clock that moves only when the test
// says so, and shared by threads on the real clock.

#include "remote/ratelimiter.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

namespace {

// One step of a case: let the clock run, then ask for bytes.
struct Step
{
    qint64 advanceMs;
    qint64 wanted;
    qint64 granted;
};

// A clock that stands still; sleeping moves it on.
struct FakeClock
{
    std::shared_ptr<std::atomic<qint64>> nowNs = std::make_shared<std::atomic<qint64>>(1000000000);
    std::shared_ptr<QList<int>> sleeps = std::make_shared<QList<int>>();

    void advanceMs(qint64 ms) { *nowNs += ms * 1000000; }
    RateLimiter::Clock clock() const
    {
        return {[now = nowNs] { return now->load(); },
                [now = nowNs, sleeps = sleeps](int ms) {
                    sleeps->append(ms);
                    *now += qint64(ms) * 1000000;
                }};
    }
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestRateLimiter : public QObject
{
    Q_OBJECT

private slots:
    void take_data();
    void take();
    void acquireWaitsForTheBucket();
    void acquireSleepsInSlicesAndSeesAStop();
    void aLowerLimitTakesEffectAtOnce();
    void threadsShareTheLimit();
};

void TestRateLimiter::take_data()
{
    QTest::addColumn<qint64>("bytesPerSecond");
    QTest::addColumn<QList<Step>>("steps");

    QTest::newRow("no limit grants everything") << qint64(0) << QList<Step>{{0, 10000000, 10000000}, {0, 5, 5}};
    QTest::newRow("a full bucket holds 100 ms") << qint64(1000) << QList<Step>{{0, 5000, 100}, {0, 1, 0}};
    QTest::newRow("refills with time") << qint64(1000) << QList<Step>{{0, 100, 100}, {50, 100, 50}, {30, 10, 10}};
    QTest::newRow("a grant waits for 25 ms worth")
        << qint64(1000) << QList<Step>{{0, 100, 100}, {10, 100, 0}, {15, 100, 25}};
    QTest::newRow("a small request needs only itself") << qint64(1000) << QList<Step>{{0, 100, 100}, {5, 5, 5}};
    QTest::newRow("idle time does not grow the burst")
        << qint64(1000) << QList<Step>{{0, 100, 100}, {10000, 5000, 100}, {0, 1, 0}};
    QTest::newRow("a standing clock adds nothing") << qint64(1000) << QList<Step>{{0, 100, 100}, {0, 100, 0}};
    QTest::newRow("a tiny limit lets one byte through at a time")
        << qint64(5) << QList<Step>{{0, 10, 1}, {0, 10, 0}, {100, 10, 0}, {100, 10, 1}};
    QTest::newRow("nothing asked, nothing granted") << qint64(1000) << QList<Step>{{0, 0, 0}, {0, -5, 0}};
}

void TestRateLimiter::take()
{
    QFETCH(qint64, bytesPerSecond);
    QFETCH(QList<Step>, steps);

    FakeClock fake;
    RateLimiter limiter(bytesPerSecond, fake.clock());
    for (int i = 0; i < steps.size(); ++i) {
        fake.advanceMs(steps[i].advanceMs);
        QVERIFY2(limiter.take(steps[i].wanted) == steps[i].granted, qPrintable(QStringLiteral("step %1").arg(i)));
    }
}

void TestRateLimiter::acquireWaitsForTheBucket()
{
    FakeClock fake;
    RateLimiter limiter(1000, fake.clock());
    QCOMPARE(limiter.take(1000), qint64(100));
    const qint64 start = *fake.nowNs;
    // 10 KB at 1 KB/s: ten seconds of the fake clock, in grants no larger
    // than the bucket.
    qint64 total = 0;
    while (total < 10000) {
        const qint64 granted = limiter.acquire(10000 - total, [] { return false; });
        QVERIFY(granted > 0);
        QVERIFY(granted <= 100);
        total += granted;
    }
    const qint64 elapsedMs = (*fake.nowNs - start) / 1000000;
    QVERIFY2(elapsedMs >= 9900 && elapsedMs <= 10100, qPrintable(QString::number(elapsedMs)));
}

void TestRateLimiter::acquireSleepsInSlicesAndSeesAStop()
{
    FakeClock fake;
    // One byte a second: the next byte is a second away.
    RateLimiter limiter(1, fake.clock());
    QCOMPARE(limiter.take(1), qint64(1));
    int asked = 0;
    QCOMPARE(limiter.acquire(1, [&asked] { return ++asked > 3; }), qint64(0));
    QCOMPARE(fake.sleeps->size(), 3);
    for (int ms : qAsConst(*fake.sleeps))
        QVERIFY(ms >= 1 && ms <= 50);
    // Without a stop the byte comes after the second has passed.
    QCOMPARE(limiter.acquire(1, [] { return false; }), qint64(1));
    const qint64 sleptMs = std::accumulate(fake.sleeps->begin(), fake.sleeps->end(), qint64(0));
    QVERIFY2(sleptMs >= 1000 && sleptMs < 1050, qPrintable(QString::number(sleptMs)));
}

void TestRateLimiter::aLowerLimitTakesEffectAtOnce()
{
    FakeClock fake;
    RateLimiter limiter(1000000, fake.clock());
    QCOMPARE(limiter.bytesPerSecond(), qint64(1000000));
    limiter.setBytesPerSecond(1000);
    QCOMPARE(limiter.bytesPerSecond(), qint64(1000));
    QCOMPARE(limiter.take(1000000), qint64(100));
    limiter.setBytesPerSecond(0);
    QCOMPARE(limiter.take(1000000), qint64(1000000));
}

void TestRateLimiter::threadsShareTheLimit()
{
    // Four connections at once take 160 KB under 100 KB/s: at least 1.5 s,
    // whatever their share of it.
    RateLimiter limiter(100000);
    std::atomic<qint64> remaining{160000};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&limiter, &remaining] {
            while (remaining > 0)
                remaining -= limiter.acquire(8192, [] { return false; });
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(remaining <= 0);
}

QTEST_GUILESS_MAIN(TestRateLimiter)
#include "tst_ratelimiter.moc"

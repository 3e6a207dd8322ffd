#include "remote/partfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestPartFile : public QObject
{
    Q_OBJECT

private slots:
    void temporaryNames_data();
    void temporaryNames();
    void recognisesOnlyItsOwnNames_data();
    void recognisesOnlyItsOwnNames();
    void sizeIsReadFromTheFileOnDisk();
    void commitReplacesALinkWithoutFollowingIt();
    void uncommittedFileIsRemoved();
    void setsTheTimeOfTheFileWritten();
};

void TestPartFile::temporaryNames_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short name") << "report.pdf" << "report.pdf.skerrypull-0a1b2c3d.part";
    QTest::newRow("name that just fits") << QString(230, QLatin1Char('n'))
                                         << QString(230, QLatin1Char('n')) + ".skerrypull-0a1b2c3d.part";
    QTest::newRow("long name is shortened") << QString(255, QLatin1Char('n'))
                                            << QString(230, QLatin1Char('n')) + ".skerrypull-0a1b2c3d.part";
    // Three bytes each in UTF-8: 76 of them are 228 bytes, 77 would not fit.
    QTest::newRow("long name of wide characters") << QString(100, QChar(0x20AC))
                                                  << QString(76, QChar(0x20AC)) + ".skerrypull-0a1b2c3d.part";
    // A surrogate pair is four bytes; none is cut in half.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QTest::newRow("no half of a surrogate pair") << emoji.repeated(100) << emoji.repeated(57) + ".skerrypull-0a1b2c3d.part";
}

void TestPartFile::temporaryNames()
{
    QFETCH(QString, target);
    QFETCH(QString, expected);
    const QString name = PartFile::temporaryName(target, QStringLiteral("0a1b2c3d"));
    QCOMPARE(name, expected);
    QVERIFY(QFile::encodeName(name).size() <= 255);
    QVERIFY(PartFile::isTemporaryName(name));
}

void TestPartFile::recognisesOnlyItsOwnNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ours");
    QTest::newRow("ours") << "a.txt.skerrypull-0a1b2c3d.part" << true;
    QTest::newRow("ours, hidden target") << ".x.skerrypull-zzzzzzzz.part" << true;
    QTest::newRow("someone else's") << "a.txt.part" << false;
    QTest::newRow("capital letters") << "a.txt.skerrypull-0A1B2C3D.part" << false;
    QTest::newRow("short token") << "a.txt.skerrypull-0a1b2c3.part" << false;
    QTest::newRow("no target name") << ".skerrypull-0a1b2c3d.part" << false;
    QTest::newRow("something after") << "a.txt.skerrypull-0a1b2c3d.part.bak" << false;
}

void TestPartFile::recognisesOnlyItsOwnNames()
{
    QFETCH(QString, name);
    QFETCH(bool, ours);
    QCOMPARE(PartFile::isTemporaryName(name), ours);
}

void TestPartFile::sizeIsReadFromTheFileOnDisk()
{
    QTemporaryDir folder;
    PartFile part;
    QVERIFY(part.create(folder.filePath(QStringLiteral("target"))));
    QVERIFY(part.write(QByteArray(1000, 'x')));
    QCOMPARE(part.sizeOnDisk(), qint64(1000));
    // Someone else cuts the file short: what we wrote is not what is there.
    QVERIFY(QFile::resize(part.path(), 10));
    QCOMPARE(part.sizeOnDisk(), qint64(10));
}

void TestPartFile::commitReplacesALinkWithoutFollowingIt()
{
    QTemporaryDir folder;
    const QString outside = folder.filePath(QStringLiteral("outside.txt"));
    QVERIFY(writeFile(outside, "precious"));
    const QString target = folder.filePath(QStringLiteral("target"));
    QVERIFY(QFile::link(outside, target));

    PartFile part;
    QVERIFY(part.create(target));
    QVERIFY(QFileInfo(part.path()).dir() == QFileInfo(target).dir());
    QVERIFY(part.write("new content"));
    QVERIFY2(part.commit(), qPrintable(part.errorString()));
    QVERIFY(!QFileInfo(target).isSymLink());
    QCOMPARE(readFile(target), QByteArray("new content"));
    QCOMPARE(readFile(outside), QByteArray("precious"));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::System), (QStringList{"outside.txt", "target"}));
}

void TestPartFile::uncommittedFileIsRemoved()
{
    QTemporaryDir folder;
    QString path;
    {
        PartFile part;
        QVERIFY(part.create(folder.filePath(QStringLiteral("target"))));
        QVERIFY(part.write("half"));
        path = part.path();
        QVERIFY(QFileInfo::exists(path));
    }
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(QDir(folder.path()).isEmpty());
}

void TestPartFile::setsTheTimeOfTheFileWritten()
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("target"));
    const QDateTime remoteTime(QDate(2021, 3, 4), QTime(5, 6, 7), Qt::UTC);
    PartFile part;
    QVERIFY(part.create(target));
    QVERIFY(part.write("content"));
    QVERIFY(part.setModificationTime(remoteTime));
    QVERIFY(part.commit());
    QCOMPARE(QFileInfo(target).lastModified().toUTC(), remoteTime);
}

QTEST_GUILESS_MAIN(TestPartFile)
#include "tst_partfile.moc"

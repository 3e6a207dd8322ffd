/*
 * Checks makePrivateFile against each kind of thing that can stand at a settings path: nothing, a
 * regular file, a symbolic link to a file, a dangling link, a folder and a FIFO. Each data row
 * gives the setup, the umask in force, the mode to prepare, whether the call should succeed and
 * the mode expected afterwards. The test function builds the setup in a fresh temporary folder
 * while the row's umask holds, then calls makePrivateFile. It checks the result, the reason text,
 * the resulting mode and the contents, and for the two link setups it looks at the link target
 * rather than the link.
 */
#include "model/privatefile.h"

#include "scopedumask.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What stands at the path before makePrivateFile runs.
enum Setup : int {
    Nothing,      // neither the file nor its folder
    RegularFile,  // a file with some contents and the row's mode
    LinkToFile,   // a symbolic link to such a file elsewhere
    DanglingLink, // a symbolic link to a name that does not exist
    Folder,
    Fifo,
};

// Known contents, so the rows can check that an existing file keeps its contents.
const QByteArray kContents("[General]\nverbose=true\n");

// chmod runs after the write and is not masked by the umask, so the file ends with exactly the
// row's mode. A failed open or a short write returns false.
bool writeFile(const QString &path, mode_t mode)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(kContents) != kContents.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Every setup except Nothing creates the parent folder first, so only the Nothing rows make
// makePrivateFile create the folder itself. For LinkToFile the target is written with the row's
// mode and the link is made at path. For DanglingLink the target is never created.
bool prepare(Setup setup, const QString &path, const QString &target, mode_t mode)
{
    const QByteArray name = QFile::encodeName(path);
    const QByteArray targetName = QFile::encodeName(target);
    if (setup != Nothing && !QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    switch (setup) {
    case Nothing:
        return true;
    case RegularFile:
        return writeFile(path, mode);
    case LinkToFile:
        return writeFile(target, mode) && ::symlink(targetName.constData(), name.constData()) == 0;
    case DanglingLink:
        return ::symlink(targetName.constData(), name.constData()) == 0;
    case Folder:
        // mkdir and mkfifo reduce the mode by the umask. With the rows' 0022, 0755 and 0644 come
        // through unchanged.
        return ::mkdir(name.constData(), mode) == 0;
    case Fifo:
        return ::mkfifo(name.constData(), mode) == 0;
    }
    // Reached only when an int outside the listed values is cast to Setup, so such a row fails
    // instead of passing.
    return false;
}

} // namespace

class TestPrivateFile : public QObject
{
    Q_OBJECT

private slots:
    void makePrivateFile_data();
    void makePrivateFile();
};

void TestPrivateFile::makePrivateFile_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("modeBefore"); // of the file, link target, folder or FIFO
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("modeAfter"); // of the same; -1: does not exist

    QTest::newRow("missing file and folder: created empty, 0600")
        << int(Nothing) << 0022 << 0 << true << 0600;
    QTest::newRow("missing, permissive umask") << int(Nothing) << 0000 << 0 << true << 0600;
    QTest::newRow("missing, umask that takes the owner's write") << int(Nothing) << 0277 << 0 << true << 0600;
    QTest::newRow("existing 0644") << int(RegularFile) << 0022 << 0644 << true << 0600;
    QTest::newRow("existing 0666") << int(RegularFile) << 0022 << 0666 << true << 0600;
    QTest::newRow("existing 0640") << int(RegularFile) << 0022 << 0640 << true << 0600;
    QTest::newRow("existing 0604") << int(RegularFile) << 0022 << 0604 << true << 0600;
    QTest::newRow("existing 0600 left alone") << int(RegularFile) << 0022 << 0600 << true << 0600;
    // Only group and other bits are removed, so 0400 stays 0400 and 0755 becomes 0700.
    QTest::newRow("existing 0400: the owner's bits kept") << int(RegularFile) << 0022 << 0400 << true << 0400;
    QTest::newRow("existing 0755: the owner's bits kept") << int(RegularFile) << 0022 << 0755 << true << 0700;
    QTest::newRow("symbolic link: not followed") << int(LinkToFile) << 0022 << 0644 << false << 0644;
    QTest::newRow("dangling symbolic link: nothing created") << int(DanglingLink) << 0022 << 0 << false << -1;
    QTest::newRow("folder") << int(Folder) << 0022 << 0755 << false << 0755;
    // An ordinary open of a FIFO with no other end open can block, so this row hangs rather than
    // fails if the FIFO gets opened that way.
    QTest::newRow("FIFO: refused without blocking") << int(Fifo) << 0022 << 0644 << false << 0644;
}

void TestPrivateFile::makePrivateFile()
{
    QFETCH(int, setup);
    QFETCH(int, mask);
    QFETCH(int, modeBefore);
    QFETCH(bool, ok);
    QFETCH(int, modeAfter);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings/Skerrypull.ini"));
    const QString target = dir.filePath(QStringLiteral("elsewhere.ini"));
    // The umask is set before prepare, so it also applies to the folder and FIFO that prepare
    // creates.
    const ScopedUmask scopedUmask(static_cast<mode_t>(mask));
    QVERIFY(prepare(Setup(setup), path, target, mode_t(modeBefore)));

    QString reason;
    QCOMPARE(::makePrivateFile(path, &reason), ok);
    // An empty reason goes with success and a non-empty one with failure.
    QCOMPARE(reason.isEmpty(), ok);
    if (!ok)
        QVERIFY2(reason.contains(QDir::toNativeSeparators(path)), qPrintable(reason));

    const bool throughLink = setup == LinkToFile || setup == DanglingLink;
    // For both link setups the mode is read at the target. After a dangling link the target must
    // still be absent (-1), which shows the link was not followed to create it.
    QCOMPARE(fileMode(throughLink ? target : path), modeAfter);
    if (setup == Nothing)
        QCOMPARE(readFile(path), QByteArray());
    if (setup == RegularFile || setup == LinkToFile)
        QCOMPARE(readFile(throughLink ? target : path), kContents);
    if (throughLink) {
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY2(reason.contains(QStringLiteral("symbolic link")), qPrintable(reason));
    }
}

QTEST_APPLESS_MAIN(TestPrivateFile)
#include "tst_privatefile.moc"

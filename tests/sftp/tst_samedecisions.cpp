// One table of mirror decisions run end to end over plain FTP (a real
// vsftpd) and over SFTP (a real OpenSSH server), both serving the very same
// folder into the same local starting state: whatever the protocol, a job
// must fetch, keep, skip and delete the same files, and its dry run must
// plan exactly what the real run then does.

#include "ftptestserver.h"
#include "sshtestserver.h"
#include "treefixture.h"
#include "workerharness.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Odd seconds on purpose: a time cut to the minute (as a LIST line gives
// it) would show.
const QDateTime kBase = QDateTime(QDate(2021, 3, 14), QTime(15, 9, 26), Qt::UTC);

// One entry of a served or local tree; the folders above an entry are
// implied.
struct Item
{
    enum class Kind { File, Folder, Link };
    Kind kind = Kind::File;
    QString path; // relative
    QByteArray content;
    QDateTime modified;
    QString target; // links
};
using Tree = QList<Item>;

// Builds a file entry whose time is kBase shifted by the given seconds: 3600 gives 16:09:26 UTC on
// the same day, and -60 gives 15:08:26.
Item file(const char *path, const char *content, int secondsAfterBase = 0)
{
    return Item{Item::Kind::File, QString::fromUtf8(path), QByteArray(content), kBase.addSecs(secondsAfterBase), {}};
}

// Only needed for a folder that holds nothing, since writeTree and expectedLines already make the
// folders above every other entry.
Item folder(const char *path)
{
    return Item{Item::Kind::Folder, QString::fromUtf8(path), {}, {}, {}};
}

// The target is stored as written, so a relative target such as "a.txt" resolves against the
// link's own folder.
Item link(const char *path, const char *target)
{
    return Item{Item::Kind::Link, QString::fromUtf8(path), {}, {}, QString::fromUtf8(target)};
}

// The job settings a row varies.
struct Job
{
    // A default Job() fetches new and changed files, compares size and time, deletes nothing,
    // walks every subfolder and excludes nothing.
    SyncMode mode = SyncMode::NewAndChanged;
    CompareBy compareBy = CompareBy::SizeAndTime;
    bool prune = false;
    bool recursive = true;
    QStringList excludes;

    // Each setter returns the same Job, so a row can chain them, as in
    // Job().pruning().excluding(patterns).
    Job &transferring(SyncMode syncMode)
    {
        mode = syncMode;
        return *this;
    }
    Job &comparing(CompareBy by)
    {
        compareBy = by;
        return *this;
    }
    Job &pruning()
    {
        prune = true;
        return *this;
    }
    Job &topFolderOnly()
    {
        recursive = false;
        return *this;
    }
    Job &excluding(const QStringList &patterns)
    {
        excludes = patterns;
        return *this;
    }
};

// The four totals a row expects. They are compared with a MirrorResult only through countsText.
struct Counts
{
    int downloaded = 0;
    int upToDate = 0;
    int deleted = 0;
    int failed = 0;
};

// One line for all four numbers, so a failing QCOMPARE shows every total at once, not just the
// first that differs.
QString countsText(const Counts &counts)
{
    return QStringLiteral("downloaded %1, up to date %2, deleted %3, failed %4")
        .arg(counts.downloaded)
        .arg(counts.upToDate)
        .arg(counts.deleted)
        .arg(counts.failed);
}

QString countsText(const MirrorResult &result)
{
    return countsText(Counts{result.downloaded, result.upToDate, result.deleted, result.failed});
}

// Writes the entries in list order and stops at the first one that fails, returning false. Entries
// written before the failure stay on disk.
bool writeTree(const QString &root, const Tree &tree)
{
    for (const Item &item : tree) {
        const QString path = root + QLatin1Char('/') + item.path;
        bool written = false;
        switch (item.kind) {
        case Item::Kind::File:
            written = TreeFixture::writeFile(path, item.content, item.modified);
            break;
        case Item::Kind::Folder:
            written = QDir().mkpath(path);
            break;
        case Item::Kind::Link:
            // The parent folder is made first because QFile::link does not create it. QFile::link
            // also fails when the path already exists.
            written = QDir().mkpath(QFileInfo(path).absolutePath()) && QFile::link(item.target, path);
            break;
        }
        if (!written)
            return false;
    }
    return true;
}

// A line per entry: names, contents and times to the second, link targets.
QString lineOf(const QString &path, const QFileInfo &info, const QByteArray &content)
{
    // Checked before isDir because QFileInfo follows links, so a link to a folder would otherwise
    // be listed as a plain folder.
    if (info.isSymLink())
        return path + QStringLiteral(" -> ") + info.symLinkTarget();
    if (info.isDir())
        return path + QLatin1Char('/');
    // The same format expectedLines builds: times in UTC to the second, e.g. "a.txt 'alpha'
    // 2021-03-14T15:09:26Z".
    return QStringLiteral("%1 '%2' %3")
        .arg(path, QString::fromUtf8(content), info.lastModified().toUTC().toString(Qt::ISODate));
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, just like a file of zero bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList linesOnDisk(const QString &root)
{
    QStringList lines;
    for (const QString &path : TreeFixture::listTree(root)) {
        const QFileInfo info(root + QLatin1Char('/') + path);
        // Content is read only for regular files, never through a link.
        lines.append(lineOf(path, info, info.isFile() && !info.isSymLink() ? contentOf(info.filePath()) : QByteArray()));
    }
    return lines;
}

QStringList expectedLines(const Tree &tree)
{
    QStringList lines;
    for (const Item &item : tree) {
        // Adds a line for each folder above the entry. For "a/b/c.txt" the slashes at 1 and 3 give
        // "a/" and then "a/b/". The loop ends when indexOf returns -1.
        for (int slash = item.path.indexOf(QLatin1Char('/')); slash > 0; slash = item.path.indexOf(QLatin1Char('/'), slash + 1))
            lines.append(item.path.left(slash) + QLatin1Char('/'));
        switch (item.kind) {
        case Item::Kind::File:
            lines.append(QStringLiteral("%1 '%2' %3")
                             .arg(item.path, QString::fromUtf8(item.content), item.modified.toString(Qt::ISODate)));
            break;
        case Item::Kind::Folder:
            lines.append(item.path + QLatin1Char('/'));
            break;
        case Item::Kind::Link:
            lines.append(item.path + QStringLiteral(" -> ") + item.target);
            break;
        }
    }
    // Files in the same folder, and explicit folders, add the same folder lines more than once.
    // Only one copy of each may remain to match the disk listing.
    lines.removeDuplicates();
    return lines;
}

// Everything a dry run must leave as it was, to the millisecond and byte.
QByteArray treeHash(const QString &root)
{
    // Each entry adds its path, link target, folder flag, size and time in milliseconds, plus a
    // digest of its bytes if it is a regular file. Touching, renaming or rewriting anything
    // changes the result.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QString &path : TreeFixture::listTree(root)) {
        const QFileInfo info(root + QLatin1Char('/') + path);
        hash.addData(QStringLiteral("%1|%2|%3|%4|%5\n")
                         .arg(path, info.symLinkTarget())
                         .arg(info.isDir())
                         .arg(info.size())
                         .arg(info.lastModified().toMSecsSinceEpoch())
                         .toUtf8());
        if (info.isFile() && !info.isSymLink())
            hash.addData(QCryptographicHash::hash(contentOf(info.filePath()), QCryptographicHash::Sha256));
    }
    return hash.result().toHex();
}

QString relativeTo(const QString &root, const QString &path)
{
    // The trailing slash stops root "/srv/a" from matching "/srv/ab". With the FTP root "/", a
    // leading "/" is stripped. A path outside the root comes back whole, so it stands out in the
    // comparison.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

// A dry run's changes as "download a/b (reason)", "delete a/b" and
// "delete a/" lines; anything out of place (a local path that is not the
// remote one's, a listed size that is not the served file's) shows in the
// line.
QStringList plannedChanges(const WorkerRecord &record, const MirrorConfig &config, const QString &servedRoot)
{
    QStringList lines;
    for (const PlannedChange &change : record.planned) {
        const QString local = relativeTo(config.localDir, change.localPath);
        // Deletions carry only a local path, so they are reported relative to the local folder.
        if (change.kind == PlannedChange::Kind::DeleteFile) {
            lines.append(QStringLiteral("delete ") + local);
            continue;
        }
        if (change.kind == PlannedChange::Kind::DeleteFolder) {
            lines.append(QStringLiteral("delete %1/").arg(local));
            continue;
        }
        const QString remote = relativeTo(config.remoteDir, change.remotePath);
        QString line = QStringLiteral("download %1 (%2)").arg(remote, transferReasonText(change.reason));
        // A download placed anywhere but the matching local path shows its full local path.
        if (local != remote)
            line += QStringLiteral(" into ") + change.localPath;
        // The listed size is checked against the served file on disk. A path that is not served
        // there has size 0.
        if (change.size != QFileInfo(servedRoot + QLatin1Char('/') + remote).size())
            line += QStringLiteral(" listed as %1 bytes").arg(change.size);
        lines.append(line);
    }
    return lines;
}

// The same lines from what a real run logged it did.
QStringList madeChanges(const WorkerRecord &record, const MirrorConfig &config)
{
    // "Deleted folder " must be tested before "Deleted ", which is its prefix. Otherwise a folder
    // would be reported as a file named "folder …".
    const QString downloading = QStringLiteral("Downloading ");
    const QString deletedFolder = QStringLiteral("Deleted folder ");
    const QString deleted = QStringLiteral("Deleted ");
    QStringList lines;
    // Only Info messages count. Everything after the prefix is kept, so any text that follows the
    // path stays in the line.
    for (const QString &message : record.messages(LogLevel::Info)) {
        if (message.startsWith(downloading))
            lines.append(QStringLiteral("download ") + relativeTo(config.remoteDir, message.mid(downloading.size())));
        else if (message.startsWith(deletedFolder))
            lines.append(QStringLiteral("delete %1/").arg(relativeTo(config.localDir, message.mid(deletedFolder.size()))));
        else if (message.startsWith(deleted))
            lines.append(QStringLiteral("delete ") + relativeTo(config.localDir, message.mid(deleted.size())));
    }
    return lines;
}

// Lists compared as one text, so that a failure shows every line.
QString sortedText(QStringList lines)
{
    // The list is sorted so that the order the worker handles entries in does not matter. It is
    // taken by value, so the caller's list is left unsorted.
    lines.sort();
    return lines.join(QStringLiteral("\n"));
}

} // namespace

// Qt Test columns and QFETCH can only hold types registered with the meta-type system.
Q_DECLARE_METATYPE(Tree)
Q_DECLARE_METATYPE(Job)
Q_DECLARE_METATYPE(Counts)
Q_DECLARE_METATYPE(RemoteProtocol)

class TestSameDecisions : public QObject
{
    Q_OBJECT

private slots:
    // Run once around the rows: the servers start before the first row and stop after the last.
    void initTestCase();
    void cleanupTestCase();

    // decisions runs once per row that decisions_data adds.
    void decisions_data();
    void decisions();

private:
    // Each of these helpers adds rows for one protocol, and each is called once per protocol.
    static void addTransferRows(const char *protocolName, RemoteProtocol protocol);
    static void addCompareRows(const char *protocolName, RemoteProtocol protocol);
    static void addSkipAndPruneRows(const char *protocolName, RemoteProtocol protocol);
    static void addWalkRows(const char *protocolName, RemoteProtocol protocol);
    bool resetServedTree(const Tree &tree);
    MirrorConfig configFor(RemoteProtocol protocol, const QString &localDir, const Job &job);

    // The one folder both servers serve: vsftpd uses it as its root, and SFTP reaches it by its
    // absolute path.
    QTemporaryDir m_served;
    QTemporaryDir m_home;
    // HOME as it was before the tests, restored in cleanupTestCase.
    QByteArray m_oldHome;
    FtpTestServer m_ftp;
    SshTestServer m_ssh;
};

void TestSameDecisions::initTestCase()
{
    QVERIFY(m_served.isValid());
    QVERIFY(m_home.isValid());
    // known_hosts, the agent and the folder locks are the user's: not here.
    m_oldHome = qgetenv("HOME");
    // Switched before either server or any client runs, so everything below sees the temporary
    // home. Unsetting SSH_AUTH_SOCK leaves no agent to reach, so only the configured key file can
    // log in.
    qputenv("HOME", m_home.path().toLocal8Bit());
    qunsetenv("SSH_AUTH_SOCK");

    FtpTestServer::Options options;
    options.kind = FtpTestServer::Kind::Vsftpd;
    options.rootPath = m_served.path();
    QVERIFY2(m_ftp.start(options), qPrintable(m_ftp.errorString()));
    // prepare makes the keys that start needs, so it must succeed first.
    QVERIFY2(m_ssh.prepare(), qPrintable(m_ssh.errorString()));
    QVERIFY2(m_ssh.start(), qPrintable(m_ssh.errorString()));
}

void TestSameDecisions::cleanupTestCase()
{
    // The servers stop before HOME is restored.
    m_ssh.stop();
    m_ftp.stop();
    qputenv("HOME", m_oldHome);
}

bool TestSameDecisions::resetServedTree(const Tree &tree)
{
    // Emptied, not replaced: vsftpd serves this very folder.
    const QDir root(m_served.path());
    // Hidden and System are included so that dotfiles and broken links are removed too. A link to
    // a folder is removed as a file, so the folder it points to is not emptied.
    for (const QFileInfo &entry : root.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        const bool removed = entry.isDir() && !entry.isSymLink() ? QDir(entry.filePath()).removeRecursively()
                                                                 : QFile::remove(entry.filePath());
        if (!removed)
            return false;
    }
    if (!writeTree(m_served.path(), tree))
        return false;
    // Run after writing, so it covers every entry just made.
    FtpTestServer::makeWorldReadable(m_served.path());
    return true;
}

MirrorConfig TestSameDecisions::configFor(RemoteProtocol protocol, const QString &localDir, const Job &job)
{
    // Both protocols share host, timeout, local folder and job settings. Only the login and the
    // remote folder differ.
    MirrorConfig config;
    config.protocol = protocol;
    config.host = QStringLiteral("127.0.0.1");
    config.timeoutMs = 20000;
    config.localDir = localDir;
    if (protocol == RemoteProtocol::Sftp) {
        config.port = m_ssh.port();
        config.user = m_ssh.user();
        config.keyFile = m_ssh.clientKeyFile();
        // Pins the host key named "first" and refuses any unknown key, so the connection succeeds
        // only against this sshd.
        config.certificateTrust.pinnedSha256 = m_ssh.hostKeySha256Hex();
        config.certificateTrust.unknown = UnknownCertificate::Refuse;
        // Over SFTP the server's real file system is seen, so the served folder's absolute path is
        // the remote folder. vsftpd shows the same folder as "/".
        config.remoteDir = m_served.path();
    } else {
        config.port = m_ftp.port();
        config.user = QStringLiteral("anonymous");
        config.password = QStringLiteral("guest@example.org");
        config.remoteDir = QStringLiteral("/");
    }
    config.syncMode = job.mode;
    config.compareBy = job.compareBy;
    config.deleteExtraneous = job.prune;
    config.recursive = job.recursive;
    config.excludes = job.excludes;
    return config;
}

namespace {

// Names the row after the protocol and the case, and fills the protocol column. The returned row
// takes the remaining columns in order.
QTestData &row(const char *protocolName, RemoteProtocol protocol, const char *what)
{
    return QTest::addRow("%s: %s", protocolName, what) << protocol;
}

} // namespace

void TestSameDecisions::decisions_data()
{
    // Every row must stream its values in exactly this column order.
    QTest::addColumn<RemoteProtocol>("protocol");
    QTest::addColumn<Tree>("served");
    QTest::addColumn<Tree>("local");
    QTest::addColumn<Job>("job");
    QTest::addColumn<Counts>("counts");
    QTest::addColumn<QStringList>("changes"); // made by the run, planned by the dry run
    QTest::addColumn<Tree>("after");          // the local tree after the run
    QTest::addColumn<QStringList>("warnings");

    // The same rows are added for both protocols. The protocol-name prefix keeps their names
    // distinct.
    for (const RemoteProtocol protocol : {RemoteProtocol::Ftp, RemoteProtocol::Sftp}) {
        // The QByteArray keeps the name's bytes alive while the helpers read constData.
        const QByteArray name = remoteProtocolName(protocol).toUtf8();
        addTransferRows(name.constData(), protocol);
        addCompareRows(name.constData(), protocol);
        addSkipAndPruneRows(name.constData(), protocol);
        addWalkRows(name.constData(), protocol);
    }
}

void TestSameDecisions::addTransferRows(const char *protocolName, RemoteProtocol protocol)
{
    const auto row = [&](const char *what) -> QTestData & { return ::row(protocolName, protocol, what); };
    // Covers a non-ASCII name with spaces, an empty file, and a time 60 s past kBase.
    row("new files fetched")
        << Tree{file("a.txt", "alpha"), file("empty", ""), file("with space/Grüße ünd Öl.txt", "non-ascii", 60)}
        << Tree{} << Job() << Counts{3, 0, 0, 0}
        << QStringList{"download a.txt (new)", "download empty (new)", "download with space/Grüße ünd Öl.txt (new)"}
        << Tree{file("a.txt", "alpha"), file("empty", ""), file("with space/Grüße ünd Öl.txt", "non-ascii", 60)}
        << QStringList();
    // Other bytes of the same size: only the size and the time are compared.
    row("same size and time up to date")
        << Tree{file("a.txt", "alpha")} << Tree{file("a.txt", "ALPHA")} << Job() << Counts{0, 1, 0, 0}
        << QStringList() << Tree{file("a.txt", "ALPHA")} << QStringList();
    // Same time, but 12 bytes against 5, so the file is fetched.
    row("size changed fetched")
        << Tree{file("a.txt", "alpha, grown")} << Tree{file("a.txt", "alpha")} << Job() << Counts{1, 0, 0, 0}
        << QStringList{"download a.txt (size changed)"} << Tree{file("a.txt", "alpha, grown")} << QStringList();
    // Under NewOnly, a.txt is kept although it is larger and an hour newer. Only the missing b.txt
    // is fetched, giving 1 downloaded and 1 up to date.
    row("new only keeps a changed file and fetches a new one")
        << Tree{file("a.txt", "alpha, grown", 3600), file("b.txt", "beta")} << Tree{file("a.txt", "alpha")}
        << Job().transferring(SyncMode::NewOnly) << Counts{1, 1, 0, 0} << QStringList{"download b.txt (new)"}
        << Tree{file("a.txt", "alpha"), file("b.txt", "beta")} << QStringList();
    // Full sync fetches a file of equal size and time anyway, with the reason "full re-sync". The
    // local "ALPHA" becomes "alpha" again.
    row("full sync fetches an unchanged file again")
        << Tree{file("a.txt", "alpha")} << Tree{file("a.txt", "ALPHA")} << Job().transferring(SyncMode::FullSync)
        << Counts{1, 0, 0, 0} << QStringList{"download a.txt (full re-sync)"} << Tree{file("a.txt", "alpha")}
        << QStringList();
}

void TestSameDecisions::addCompareRows(const char *protocolName, RemoteProtocol protocol)
{
    // A fetched case expects counts {1, 0, 0, 0}, one download line with the reason, and the
    // served item on disk. A kept case expects {0, 1, 0, 0}, no changes, and the local item
    // unchanged.
    const auto row = [&](const char *what, CompareBy compareBy, const Item &served, const Item &local,
                         bool fetched, const char *reason) {
        ::row(protocolName, protocol, what)
            << Tree{served} << Tree{local} << Job().comparing(compareBy) << Counts{fetched ? 1 : 0, fetched ? 0 : 1, 0, 0}
            << (fetched ? QStringList{QStringLiteral("download a.txt (%1)").arg(QLatin1String(reason))} : QStringList())
            << Tree{fetched ? served : local} << QStringList();
    };
    const CompareBy both = CompareBy::SizeAndTime;
    const CompareBy size = CompareBy::SizeOnly;
    const CompareBy time = CompareBy::TimeOnly;
    // hourNewer, hourOlder and mine are all 5 bytes, so only their times differ. grown is 12
    // bytes.
    const Item hourNewer = file("a.txt", "alpha", 3600);
    const Item hourOlder = file("a.txt", "alpha", -3600);
    const Item grown = file("a.txt", "alpha, grown");
    const Item mine = file("a.txt", "ALPHA");
    row("size and time: newer on server fetched", both, hourNewer, mine, true, "newer on server");
    // A LIST line shows 15:09 for both: only the exact time tells them apart.
    row("size and time: 10 s newer in the same minute fetched", both, file("a.txt", "alpha", 10), mine, true,
        "newer on server");
    // Being older on the server is never a reason to fetch.
    row("size and time: older on server kept", both, hourOlder, mine, false, "");
    row("size only: newer on server kept", size, hourNewer, mine, false, "");
    // The local copy is an hour newer, but under SizeOnly the 12 against 5 bytes alone decides, so
    // the file is fetched.
    row("size only: size changed fetched", size, grown, file("a.txt", "alpha", 3600), true, "size changed");
    row("time only: newer on server fetched", time, hourNewer, mine, true, "newer on server");
    // Under TimeOnly, equal times keep the file even though the sizes differ.
    row("time only: size changed, same time kept", time, grown, file("a.txt", "alpha"), false, "");
    row("time only: older on server kept", time, hourOlder, mine, false, "");
}

void TestSameDecisions::addSkipAndPruneRows(const char *protocolName, RemoteProtocol protocol)
{
    const auto row = [&](const char *what) -> QTestData & { return ::row(protocolName, protocol, what); };
    // "*.tmp" is also expected to exclude "notes.TMP", so matching ignores case. "cache" excludes
    // the folder at any depth, and its files with it.
    const QStringList excludes{QStringLiteral("*.tmp"), QStringLiteral("cache")};
    row("excluded file and folder skipped")
        << Tree{file("a.txt", "alpha"), file("notes.TMP", "excluded"), file("cache/x.txt", "excluded folder"),
                file("sub/keep.txt", "keep"), file("sub/y.tmp", "excluded below")}
        << Tree{} << Job().excluding(excludes) << Counts{2, 0, 0, 0}
        << QStringList{"download a.txt (new)", "download sub/keep.txt (new)"}
        << Tree{file("a.txt", "alpha"), file("sub/keep.txt", "keep")} << QStringList();

    const Tree served{file("keep.txt", "keep"), file("sub/keep2.txt", "keep2")};
    // Against served, keep.txt and sub/keep2.txt are up to date (2). gone.txt, old/, "empty old"
    // and sub/stray.txt have left the server (4). mine.tmp, cache/ and sub/cache/ are excluded.
    const Tree local{file("keep.txt", "keep"),          file("gone.txt", "gone", 60),
                     file("old/inside.txt", "old"),     file("old/deeper/x.txt", "older", -60),
                     folder("empty old"),               file("sub/keep2.txt", "keep2"),
                     file("sub/stray.txt", "stray"),    file("mine.tmp", "excluded file"),
                     file("cache/x.txt", "excluded folder"), file("sub/cache/y.txt", "excluded below")};
    // old/ is deleted as one folder, nested contents and all, so it adds a single line and counts
    // once.
    row("prune on deletes what left the server, keeps what is excluded")
        << served << local << Job().pruning().excluding(excludes) << Counts{0, 2, 4, 0}
        << QStringList{"delete empty old/", "delete gone.txt", "delete old/", "delete sub/stray.txt"}
        << Tree{file("keep.txt", "keep"), file("sub/keep2.txt", "keep2"), file("mine.tmp", "excluded file"),
                file("cache/x.txt", "excluded folder"), file("sub/cache/y.txt", "excluded below")}
        << QStringList();
    // Without prune, the local tree is left exactly as it was written.
    row("prune off keeps what left the server")
        << served << local << Job().excluding(excludes) << Counts{0, 2, 0, 0} << QStringList() << local
        << QStringList();
    // Neither link is fetched or counted. One warning names both links.
    row("links skipped with a warning")
        << Tree{file("a.txt", "alpha"), link("link", "a.txt"), file("sub/b.txt", "beta"), link("sublink", "sub")}
        << Tree{} << Job() << Counts{2, 0, 0, 0} << QStringList{"download a.txt (new)", "download sub/b.txt (new)"}
        << Tree{file("a.txt", "alpha"), file("sub/b.txt", "beta")}
        << QStringList{"Skipped 2 symbolic links on the server (links are not followed): link, sublink"};
}

void TestSameDecisions::addWalkRows(const char *protocolName, RemoteProtocol protocol)
{
    const auto row = [&](const char *what) -> QTestData & { return ::row(protocolName, protocol, what); };
    const Tree twoLevels{file("top.txt", "top"), file("sub/deep.txt", "deep")};
    // sub/deep.txt is neither fetched nor given a local folder.
    row("non-recursive fetches the top folder only")
        << twoLevels << Tree{} << Job().topFolderOnly() << Counts{1, 0, 0, 0} << QStringList{"download top.txt (new)"}
        << Tree{file("top.txt", "top")} << QStringList();
    // Without the subfolders' listings nothing shows what they should hold.
    row("non-recursive pruning keeps local folders")
        << twoLevels << Tree{file("top.txt", "top"), file("gone.txt", "gone"), file("old/x.txt", "x"), file("sub/mine.txt", "mine")}
        << Job().topFolderOnly().pruning() << Counts{0, 1, 1, 0} << QStringList{"delete gone.txt"}
        << Tree{file("top.txt", "top"), file("old/x.txt", "x"), file("sub/mine.txt", "mine")} << QStringList();
    // Downloads new.txt, changed.txt, newer.txt and sub/new2.txt (4). same.txt is up to date (1).
    // stray.txt and "old folder" are deleted (2). skip.tmp is never fetched, and mine.tmp stays.
    row("dry run of every kind of change")
        << Tree{file("new.txt", "new"), file("changed.txt", "changed, grown"), file("same.txt", "same"),
                file("newer.txt", "newer", 3600), file("skip.tmp", "excluded"), file("sub/new2.txt", "new two", -60)}
        << Tree{file("changed.txt", "changed"), file("same.txt", "same"), file("newer.txt", "NEWER"),
                file("stray.txt", "stray"), file("old folder/x.txt", "x"), file("mine.tmp", "excluded")}
        << Job().pruning().excluding({QStringLiteral("*.tmp")}) << Counts{4, 1, 2, 0}
        << QStringList{"delete old folder/", "delete stray.txt", "download changed.txt (size changed)",
                       "download new.txt (new)", "download newer.txt (newer on server)", "download sub/new2.txt (new)"}
        << Tree{file("new.txt", "new"), file("changed.txt", "changed, grown"), file("same.txt", "same"),
                file("newer.txt", "newer", 3600), file("sub/new2.txt", "new two", -60), file("mine.tmp", "excluded")}
        << QStringList();
}

// Per row: serve the tree, write the local tree, dry-run, then run for real. The dry run must
// leave the disk untouched and report the same totals and changes that the real run then makes.
void TestSameDecisions::decisions()
{
    QFETCH(RemoteProtocol, protocol);
    QFETCH(Tree, served);
    QFETCH(Tree, local);
    QFETCH(Job, job);
    QFETCH(Counts, counts);
    QFETCH(QStringList, changes);
    QFETCH(Tree, after);
    QFETCH(QStringList, warnings);

    QVERIFY(resetServedTree(served));
    // A fresh local folder for each row, removed when the row ends.
    QTemporaryDir localDir;
    QVERIFY(writeTree(localDir.path(), local));
    const MirrorConfig config = configFor(protocol, localDir.path(), job);
    // One harness serves the dry run, the real run and the final check.
    WorkerHarness harness;

    // Taken before the dry run, to prove the dry run changed nothing, not even a time.
    const QByteArray before = treeHash(localDir.path());
    const WorkerRecord plan = harness.plan(config);
    QVERIFY(plan.finished && plan.result.dryRun);
    QVERIFY2(plan.result.ok(), qPrintable(plan.result.message));
    QCOMPARE(treeHash(localDir.path()), before);
    QCOMPARE(countsText(plan.result), countsText(counts));
    QCOMPARE(sortedText(plannedChanges(plan, config, m_served.path())), sortedText(changes));

    const WorkerRecord run = harness.run(config);
    QVERIFY(run.finished && !run.result.dryRun);
    // The result must be ok exactly when the row expects no failures.
    QVERIFY2(run.result.ok() == (counts.failed == 0), qPrintable(run.result.message));
    QCOMPARE(countsText(run.result), countsText(counts));
    QCOMPARE(sortedText(madeChanges(run, config)), sortedText(changes));
    // The disk must end as the row's after tree, folders implied by the files included.
    QCOMPARE(sortedText(linesOnDisk(localDir.path())), sortedText(expectedLines(after)));
    QCOMPARE(sortedText(run.messages(LogLevel::Warning)), sortedText(warnings));

    // Nothing is left to do, unless the job downloads everything every time.
    if (job.mode != SyncMode::FullSync)
        QCOMPARE(sortedText(plannedChanges(harness.plan(config), config, m_served.path())), QString());
}

// Runs the test without a GUI application object.
QTEST_GUILESS_MAIN(TestSameDecisions)
#include "tst_samedecisions.moc"

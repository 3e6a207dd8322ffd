/*
 * Gives a mirror job's settings their names and labels: each sync mode and comparison has a name
 * that is written and read back, and the transfer, server, protocol and remote-folder labels are
 * the texts that show a job's setup.
 */
#include "model/mirrorconfig.h"

#include "model/modenames.h"
#include "model/serverurl.h"

#include <QCoreApplication>

namespace {
// Queued signals carry the config by value, so the type is known by name
// from the start.
[[maybe_unused]] const int kMirrorConfigTypeId = qRegisterMetaType<MirrorConfig>("MirrorConfig");
}

namespace {

// Each row pairs a value with the name syncModeName gives and syncModeFromName reads back, so
// renaming one changes what earlier stored names are read as.
const ModeName<SyncMode> kSyncModeNames[] = {
    {SyncMode::NewAndChanged, "new-and-changed"},
    {SyncMode::NewOnly, "new-only"},
    {SyncMode::FullSync, "full"},
};

const ModeName<CompareBy> kCompareByNames[] = {
    {CompareBy::SizeAndTime, "size-and-time"},
    {CompareBy::SizeOnly, "size"},
    {CompareBy::TimeOnly, "time"},
};

} // namespace

QString syncModeName(SyncMode mode)
{
    return nameOfMode(kSyncModeNames, mode);
}

std::optional<SyncMode> syncModeFromName(const QString &name)
{
    return modeNamed(kSyncModeNames, name);
}

QString compareByName(CompareBy compareBy)
{
    return nameOfMode(kCompareByNames, compareBy);
}

std::optional<CompareBy> compareByFromName(const QString &name)
{
    return modeNamed(kCompareByNames, name);
}

// FullSync with deleteExtraneous set, for example, gives "FULL SYNC + PRUNE".
QString transferLabel(const MirrorConfig &config)
{
    QString label;
    switch (config.syncMode) {
    case SyncMode::NewOnly:
        label = QCoreApplication::translate("MirrorConfig", "NEW ONLY");
        break;
    case SyncMode::FullSync:
        label = QCoreApplication::translate("MirrorConfig", "FULL SYNC");
        break;
    case SyncMode::NewAndChanged:
    default: // a mode stored by another version
        label = QCoreApplication::translate("MirrorConfig", "NEW + CHANGED");
        break;
    }
    if (config.deleteExtraneous)
        label += QCoreApplication::translate("MirrorConfig", " + PRUNE");
    return label;
}

// With user "u", host "fe80::1" and a port other than the protocol's default, say 2121, the label
// is "u@[fe80::1]:2121"; at the default port the host stays unbracketed.
QString serverLabel(const MirrorConfig &config)
{
    QString label = config.host;
    // An IPv6 address in brackets, or its last group would read as the port.
    if (config.port != defaultPort(config.protocol))
        label = bracketedHost(label) + QStringLiteral(":%1").arg(config.port);
    if (!config.user.isEmpty())
        label = config.user + QLatin1Char('@') + label;
    return label;
}

QString protocolLabel(const MirrorConfig &config)
{
    // Ftp and any value not listed give "FTP".
    switch (config.protocol) {
    case RemoteProtocol::Ftps:
        return QStringLiteral("FTPS");
    case RemoteProtocol::ImplicitFtps:
        return QStringLiteral("FTPS (implicit)");
    case RemoteProtocol::Sftp:
        return QStringLiteral("SFTP");
    case RemoteProtocol::Ftp:
        break;
    }
    return QStringLiteral("FTP");
}

QString remoteUrl(const MirrorConfig &config)
{
    return ServerUrl::folderUrl(config);
}

QString bracketedHost(const QString &host)
{
    // "fe80::1" becomes "[fe80::1]"; a host without a colon, or already bracketed, comes back
    // unchanged.
    const bool bareIpv6 = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['));
    return bareIpv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

#include "model/serverurl.h"

#include "model/mirrorconfig.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QStringDecoder>

namespace {


QString tr(const char *text)
{
    return QCoreApplication::translate("ServerUrl", text);
}

// A failed parse carries only the outcome and its reason; every other field keeps its default.
ServerUrl invalid(const QString &reason)
{
    ServerUrl url;
    url.outcome = ServerUrlOutcome::Invalid;
    url.reason = reason;
    return url;
}

bool isControl(QChar c)
{
    // Covers C0 controls, DEL and anything Unicode classes as a control, so the C1 range 0x80 to
    // 0x9F is caught too.
    return c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control;
}

// Characters that never belong in an address as written: they would end the
// argument, start a query or fragment, or reach the server as a command.
QString forbiddenCharacterReason(const QString &text)
{
    // Runs on the whole trimmed address before any splitting, so a space in a password must be
    // written as %20 just like one in the folder.
    for (const QChar c : text) {
        if (c.isSpace())
            return tr("'%1' holds a space: write it as %20.").arg(text);
        if (isControl(c))
            return tr("'%1' holds a control character.").arg(text);
        if (c == QLatin1Char('?') || c == QLatin1Char('#'))
            return tr("'%1' holds '%2': write it as %3.")
                .arg(text, QString(c), c == QLatin1Char('?') ? QStringLiteral("%3F") : QStringLiteral("%23"));
    }
    return QString();
}

int hexValue(QChar c)
{
    // Lower-casing lets A-F count like a-f; any other character gives -1, which the caller treats
    // as not hexadecimal.
    const int digit = QStringLiteral("0123456789abcdef").indexOf(c.toLower());
    return digit;
}

// Strict percent-decoding: every '%' starts two hexadecimal digits, and the
// bytes form UTF-8 without control characters. False with `reason` set otherwise.
bool percentDecoded(const QString &raw, const QString &what, QString *decoded, QString *reason)
{
    QByteArray bytes;
    const QByteArray utf8 = raw.toUtf8();
    // Works on the UTF-8 bytes, so characters written as themselves pass through unchanged next to
    // decoded escapes; "%C3%A9" gives the bytes C3 A9.
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8.at(i) != '%') {
            bytes.append(utf8.at(i));
            continue;
        }
        // Both digits must lie before the end: "%4" at the end, or "%zz", leaves a negative value
        // and is refused.
        const int high = i + 2 < utf8.size() ? hexValue(QLatin1Char(utf8.at(i + 1))) : -1;
        const int low = i + 2 < utf8.size() ? hexValue(QLatin1Char(utf8.at(i + 2))) : -1;
        if (high < 0 || low < 0) {
            *reason = tr("The %1 '%2' holds a '%' not followed by two hexadecimal digits.").arg(what, raw);
            return false;
        }
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // Stateless makes a sequence cut short at the end an error rather than pending input, so "%C3"
    // alone is refused.
    QStringDecoder toUtf16(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = toUtf16(bytes);
    if (toUtf16.hasError()) {
        *reason = tr("The %1 '%2' is not UTF-8 once decoded.").arg(what, raw);
        return false;
    }
    // Checked again after decoding, since an escape such as %0A would otherwise bring in a line
    // feed the first scan could not see.
    for (const QChar c : text) {
        if (isControl(c)) {
            *reason = tr("The %1 '%2' holds a control character once decoded.").arg(what, raw);
            return false;
        }
    }
    *decoded = text;
    return true;
}

bool readPort(const QString &text, quint16 *port, QString *reason)
{
    bool digitsOnly = !text.isEmpty();
    for (const QChar c : text)
        digitsOnly = digitsOnly && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // At most five digits are converted and anything else becomes 0, which is refused below.
    // Leading zeros pass: "00021" is port 21, while "0" and "65536" are refused.
    const uint value = digitsOnly && text.size() <= 5 ? text.toUInt() : 0;
    if (value < 1 || value > 65535) {
        *reason = text.isEmpty() ? tr("No port after ':'.")
                                 : tr("The port '%1' is not a number from 1 to 65535.").arg(text);
        return false;
    }
    *port = quint16(value);
    return true;
}

bool isIpv6(const QString &text)
{
    return QHostAddress(text).protocol() == QAbstractSocket::IPv6Protocol;
}

// "host", "host:port", "[v6]" or "[v6]:port" into url.host and url.port.
bool readHostAndPort(const QString &text, ServerUrl &url, QString *reason)
{
    QString portText;
    bool portWritten = false;
    // For "[2001:db8::1]:2222" the bracket closes at index 12, the host is the address inside, and
    // after is ":2222"; anything after the bracket but a ':' is refused.
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        url.host = text.mid(1, close - 1);
        const QString after = close < 0 ? QString() : text.mid(close + 1);
        if (close < 0 || !isIpv6(url.host) || (!after.isEmpty() && !after.startsWith(QLatin1Char(':')))) {
            *reason = tr("'%1' is not an IPv6 address in brackets, such as [2001:db8::1].").arg(text);
            return false;
        }
        // A lone ':' after the bracket still counts as a written port, so "[::1]:" fails in
        // readPort with its own reason.
        portWritten = !after.isEmpty();
        portText = after.mid(1);
    } else {
        // More than one colon can only be an unbracketed IPv6 address, whose port could not be
        // told apart from the address.
        if (text.count(QLatin1Char(':')) > 1) {
            *reason = tr("'%1': an IPv6 address must be written in brackets, such as [2001:db8::1].").arg(text);
            return false;
        }
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        url.host = colon < 0 ? text : text.left(colon);
        portWritten = colon >= 0;
        portText = text.mid(colon + 1);
        // The host is not percent-decoded, so a '%' here is refused rather than read as an escape.
        for (const QChar c : url.host) {
            if (c == QLatin1Char('[') || c == QLatin1Char(']') || c == QLatin1Char('%')) {
                *reason = tr("The host '%1' holds '%2'.").arg(url.host, QString(c));
                return false;
            }
        }
    }
    if (url.host.isEmpty()) {
        *reason = tr("The address names no host.");
        return false;
    }
    // The protocol's default port is set first and stays when no port is written, so readScheme
    // must already have set url.protocol.
    url.port = defaultPort(url.protocol);
    return !portWritten || readPort(portText, &url.port, reason);
}

bool readUserInfo(const QString &text, ServerUrl &url, QString *reason)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // The first colon ends the user name, so a password may itself hold ':'; "me:@host" still
    // counts as a given, empty password.
    url.passwordGiven = colon >= 0;
    if (!percentDecoded(text.left(colon < 0 ? text.size() : colon), tr("user name"), &url.user, reason))
        return false;
    return colon < 0 || percentDecoded(text.mid(colon + 1), tr("password"), &url.password, reason);
}

bool readPath(const QString &text, ServerUrl &url, QString *reason)
{
    QString path;
    if (!percentDecoded(text, tr("folder"), &path, reason))
        return false;
    // Trailing slashes go but the root stays: "/pub//" becomes "/pub", "//" becomes "/", and no
    // folder at all becomes "/".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.path = path.isEmpty() ? QStringLiteral("/") : path;
    return true;
}

// The protocol of an address's scheme. Implicit FTPS has no scheme of its
// own that clients agree on: a job chooses it by name.
std::optional<RemoteProtocol> schemeProtocol(const QString &scheme)
{
    if (scheme == QLatin1String("ftp"))
        return RemoteProtocol::Ftp;
    if (scheme == QLatin1String("ftps"))
        return RemoteProtocol::Ftps;
    if (scheme == QLatin1String("sftp"))
        return RemoteProtocol::Sftp;
    return std::nullopt;
}

// Reads "scheme://"; the rest of the address comes back in `rest`.
bool readScheme(const QString &text, ServerUrl &url, QString *rest, QString *reason)
{
    const qsizetype separator = text.indexOf(QLatin1String("://"));
    if (separator < 0) {
        *reason = tr("'%1' is not a server address: write ftp://host/folder, ftps://host/folder or "
                     "sftp://host/folder.")
                      .arg(text);
        return false;
    }
    const QString scheme = text.left(separator).toLower();
    const std::optional<RemoteProtocol> protocol = schemeProtocol(scheme);
    if (!protocol) {
        *reason = tr("The scheme '%1' is not supported: use ftp://, ftps:// (explicit FTPS) or sftp://.")
                      .arg(text.left(separator));
        return false;
    }
    url.protocol = *protocol;
    *rest = text.mid(separator + 3);
    return true;
}

} // namespace

ServerUrl ServerUrl::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    ServerUrl url;
    QString reason = forbiddenCharacterReason(trimmed);
    QString rest;
    if (!reason.isEmpty() || !readScheme(trimmed, url, &rest, &reason))
        return invalid(reason);

    // The first '/' after the scheme ends the authority; the folder keeps that slash.
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    // The last '@' splits the user information from the host, so an unencoded '@' in the user name
    // or password stays on the left.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0 && !readUserInfo(authority.left(at), url, &reason))
        return invalid(reason);
    if (!readHostAndPort(authority.mid(at + 1), url, &reason))
        return invalid(reason);
    if (!readPath(slash < 0 ? QString() : rest.mid(slash), url, &reason))
        return invalid(reason);
    url.outcome = ServerUrlOutcome::Ok;
    return url;
}

namespace {

// Encodes what parse() would refuse or read otherwise, plus `extra`.
QString encodedForUrl(const QString &text, const QString &extra)
{
    QString encoded;
    for (const QChar c : text) {
        // Matches what parse() refuses or reads as an escape; '%' itself is encoded so a literal
        // percent sign reads back unchanged.
        const bool special = c == QLatin1Char('%') || c == QLatin1Char('?') || c == QLatin1Char('#') || c.isSpace()
            || isControl(c) || extra.contains(c);
        if (!special) {
            encoded.append(c);
            continue;
        }
        // Each UTF-8 byte becomes an upper-case escape: a space gives %20 and é gives %C3%A9.
        for (const char byte : QString(c).toUtf8())
            encoded += QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper();
    }
    return encoded;
}

} // namespace

QString ServerUrl::serverAddress(const MirrorConfig &config, UrlUser user, UrlPort port)
{
    QString url = config.protocol == RemoteProtocol::Sftp ? QStringLiteral("sftp://")
                  : config.usesTls()                        ? QStringLiteral("ftps://")
                                                            : QStringLiteral("ftp://");
    if (user == UrlUser::Included && !config.user.isEmpty())
        url += encodedForUrl(config.user, QStringLiteral("@:/")) + QLatin1Char('@');
    url += bracketedHost(config.host);
    // ftps:// alone reads as explicit FTPS: implicit FTPS shows its port,
    // its default one included, to tell the two apart.
    if (port == UrlPort::Always || config.port != defaultPort(config.protocol)
        || config.protocol == RemoteProtocol::ImplicitFtps)
        url += QLatin1Char(':') + QString::number(config.port);
    return url;
}

QString ServerUrl::folderUrl(const MirrorConfig &config, UrlUser user, UrlPort port)
{
    // A folder without a leading slash gets one, so "pub" becomes "/pub"; its slashes are not
    // escaped and stay separators.
    const QString path = config.remoteDir.startsWith(QLatin1Char('/')) ? config.remoteDir
                                                                        : QLatin1Char('/') + config.remoteDir;
    return serverAddress(config, user, port) + encodedForUrl(path, QString());
}

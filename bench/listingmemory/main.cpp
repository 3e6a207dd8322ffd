// listing-memory: how many bytes a folder's listing costs per entry, for LIST
// and MLSD listings of many entries: the listing's text as the client holds
// it, the parsed entries that stay while the folder is mirrored (the heap in
// use, read from the allocator), and the peak while parsing (the growth of
// the process's peak resident size; each format is measured in a process of
// its own, so that one peak does not hide the other).
//
//   listing-memory [ENTRIES]      (default 200000, the most a folder may list)

#include "ftp/listingparser.h"
#include "remote/remoteentry.h"

#include <QByteArray>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

qint64 peakResidentBytes()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

QByteArray listListing(int entries)
{
    QByteArray listing;
    for (int i = 0; i < entries; ++i)
        listing += "-rw-r--r--    1 ftp      ftp        123456 Mar 14  2024 report-" + QByteArray::number(i)
                   + ".pdf\r\n";
    return listing;
}

QByteArray mlsdListing(int entries)
{
    QByteArray listing;
    for (int i = 0; i < entries; ++i)
        listing += "type=file;size=123456;modify=20240314101500; report-" + QByteArray::number(i) + ".pdf\r\n";
    return listing;
}

void measure(const char *format, int entries, QList<RemoteEntry> (*parse)(const QByteArray &),
             QByteArray (*make)(int))
{
    const qint64 before = heapInUse();
    QByteArray listing = make(entries);
    listing.squeeze(); // as the client's read buffer, which grows as data comes
    const qint64 withText = heapInUse();
    const qint64 peakBefore = peakResidentBytes();
    QList<RemoteEntry> parsed = parse(listing);
    const qint64 peakGrowth = peakResidentBytes() - peakBefore;
    listing = QByteArray();
    const qint64 held = heapInUse();
    std::printf("%-5s %7d entries: text %6.1f B/entry, entries held %6.1f B/entry, parsing adds at most "
                "%6.1f B/entry (%lld parsed)\n",
                format, entries, double(withText - before) / entries, double(held - before) / entries,
                double(peakGrowth) / entries, static_cast<long long>(parsed.size()));
    std::fflush(stdout);
}

void measureInChild(const char *format, int entries, QList<RemoteEntry> (*parse)(const QByteArray &),
                    QByteArray (*make)(int))
{
    const pid_t child = fork();
    if (child == 0) {
        measure(format, entries, parse, make);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char **argv)
{
    const int entries = argc > 1 ? std::atoi(argv[1]) : 200000;
    if (entries <= 0) {
        std::fprintf(stderr, "usage: listing-memory [ENTRIES]\n");
        return 2;
    }
    measureInChild("LIST", entries, parseListListing, listListing);
    measureInChild("MLSD", entries, parseMlsdListing, mlsdListing);
    return 0;
}

// Reading podcast feeds, as the stream source does at every connection to a
// podcast: the largest feed the client downloads (20 MiB), once as an honest
// feed of many episodes with long descriptions and as hostile ones: nested
// elements; one enclosure of 1.75 million attributes; and elements that each
// carry as many attributes as a feed may (the dearest feed that is still read
// to its end).
//
// Prints, for each: the time to choose the episode (the best of three runs)
// and how much the process's peak resident memory grew while reading it.
// What it leaves out, plainly: the download (the feed is in memory already).
//
// Usage: podcast_feed_bench
#include "core/net/podcast_feed.h"

#include <QElapsedTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>

using namespace kelvoro;

namespace {

long PeakKiB()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

QByteArray HonestFeed()
{
    QByteArray feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>The Show</title>";
    const QByteArray text = QByteArray("A long description of the episode. ").repeated(100);
    for (int i = 0; feed.size() < kMaxFeedBytes - 8192; ++i) {
        feed += "<item><title>Episode " + QByteArray::number(i) + "</title><pubDate>Sun, 13 Dec 2026 "
            + QByteArray::number(i % 24).rightJustified(2, '0') + ":00:00 GMT</pubDate><description>" + text
            + "</description><enclosure url=\"http://x/" + QByteArray::number(i)
            + ".mp3\" type=\"audio/mpeg\"/></item>";
    }
    return feed + "</channel></rss>";
}

QByteArray HostileFeed()
{
    QByteArray feed = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>The Show</title>";
    return feed + QByteArray("<x>").repeated((kMaxFeedBytes - feed.size()) / 3);
}

QByteArray Head()
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>The Show</title><item><enclosure ";
}

QByteArray CrowdedFeed()
{
    const QByteArray end = "url=\"http://x/1.mp3\"/></item></channel></rss>";
    QByteArray feed = Head();
    for (int i = 0; feed.size() < kMaxFeedBytes - end.size() - 16; ++i)
        feed += "a" + QByteArray::number(i) + "=\"v\" ";
    return feed + end;
}

QByteArray FullElementsFeed()
{
    QByteArray element = "<x";
    for (int i = 0; i < kMaxFeedAttributes; ++i)
        element += " a" + QByteArray::number(i) + "=\"\"";
    element += "/>";
    QByteArray feed = Head() + "url=\"http://x/1.mp3\"/></item>";
    while (feed.size() < kMaxFeedBytes - element.size() - 32)
        feed += element;
    return feed + "</channel></rss>";
}

void Run(const char* name, const QByteArray& feed)
{
    const long before = PeakKiB();
    qint64 best = -1;
    QString url;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        QString channel, item;
        url = ParsePodcastFeed(feed, false, QDate(2026, 12, 14), channel, item);
        const qint64 ns = t.nsecsElapsed();
        best = best < 0 ? ns : std::min(best, ns);
    }
    std::printf("%-8s %6.1f MiB  %9.1f ms  peak memory +%ld MiB  (episode: %s)\n", name, feed.size() / 1048576.0,
        best / 1e6, (PeakKiB() - before) / 1024, url.isEmpty() ? "none" : qUtf8Printable(url));
}

} // namespace

int main()
{
    Run("honest", HonestFeed());
    Run("hostile", HostileFeed());
    Run("crowded", CrowdedFeed());
    Run("full", FullElementsFeed());
    return 0;
}

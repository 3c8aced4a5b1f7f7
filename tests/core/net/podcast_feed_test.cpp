// Choosing the episode of a podcast feed.
#include "core/net/podcast_feed.h"

#include <gtest/gtest.h>

using namespace kelvoro;

namespace {

QByteArray Feed(const QByteArray& items, const QByteArray& channelTitle = "The Show")
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + channelTitle + "</title>"
         + "<image><url>http://x/logo.png</url></image>" + items + "</channel></rss>";
}

QByteArray Item(const QByteArray& title, const QByteArray& date, const QByteArray& url)
{
    QByteArray item = "<item>";
    if (!date.isEmpty())
        item += "<pubDate>" + date + "</pubDate>";
    if (!url.isEmpty())
        item += "<enclosure url=\"" + url + "\" type=\"audio/mpeg\"/>";
    // The title after the enclosure, as many feeds have it.
    item += "<title>" + title + "</title></item>";
    return item;
}

TEST(PodcastFeed, ChoosesTheEpisode)
{
    const QDate today(2026, 12, 14);
    struct Case {
        const char* name;
        QByteArray xml;
        bool onlyToday;
        QString url;
        QString itemTitle;
    };
    const Case cases[] = {
        {"the newest dated item",
         Feed(Item("Old", "Mon, 07 Dec 2026 10:00:00 +0000", "http://x/old.mp3")
              + Item("New", "Sun, 13 Dec 2026 10:00:00 +0000", "http://x/new.mp3")
              + Item("Middle", "Thu, 10 Dec 2026 10:00:00 +0000", "http://x/mid.mp3")),
         false, "http://x/new.mp3", "New"},
        {"no dates: the last item", Feed(Item("A", "", "http://x/a.mp3") + Item("B", "not a date", "http://x/b.mp3")),
         false, "http://x/b.mp3", "B"},
        {"an item without enclosure is passed over",
         Feed(Item("With", "Sun, 13 Dec 2026 10:00:00 +0000", "http://x/w.mp3")
              + Item("Without", "Mon, 14 Dec 2026 09:00:00 +0000", "")),
         false, "http://x/w.mp3", "With"},
        {"only today", Feed(Item("Yesterday", "Sun, 13 Dec 2026 12:00:00 +0000", "http://x/y.mp3")
                            + Item("Today", "Mon, 14 Dec 2026 12:00:00 +0000", "http://x/t.mp3")),
         true, "http://x/t.mp3", "Today"},
        {"only today, none of today", Feed(Item("Yesterday", "Sun, 13 Dec 2026 12:00:00 +0000", "http://x/y.mp3")), true,
         "", ""},
        {"zone names and offsets compare as instants",
         Feed(Item("Ten GMT", "Sun, 13 Dec 2026 10:00:00 GMT", "http://x/gmt.mp3")
              + Item("Eleven GMT", "Sun, 13 Dec 2026 06:00:00 EST", "http://x/est.mp3")
              + Item("Nine GMT", "Sun, 13 Dec 2026 10:00:00 +0100", "http://x/cet.mp3")),
         false, "http://x/est.mp3", "Eleven GMT"},
        {"no items", Feed(""), false, "", ""},
        {"not XML", "<html><body>gone</body>", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString channel, item;
        EXPECT_EQ(ParsePodcastFeed(c.xml, c.onlyToday, today, channel, item), c.url);
        EXPECT_EQ(item, c.itemTitle);
    }
}

TEST(PodcastFeed, ChannelTitleIsNotAnEpisodeTitle)
{
    QString channel, item;
    const QByteArray xml = Feed(Item("Episode 12", "Sun, 13 Dec 2026 10:00:00 +0000", "http://x/12.mp3"), "My\tShow");
    ParsePodcastFeed(xml, false, QDate(2026, 12, 14), channel, item);
    EXPECT_EQ(channel, "My Show");
    EXPECT_EQ(item, "Episode 12");
}

// A feed that nests elements far deeper than any feed does: reading stops at
// the bound, keeping what came before it and reading nothing after it.
TEST(PodcastFeed, ReadingStopsWhereTheFeedNestsTooDeep)
{
    auto nest = [](int levels) { return QByteArray("<x>").repeated(levels) + QByteArray("</x>").repeated(levels); };
    const QByteArray before = Item("Before", "Sun, 13 Dec 2026 10:00:00 GMT", "http://x/before.mp3");
    const QByteArray after = Item("After", "Mon, 14 Dec 2026 10:00:00 GMT", "http://x/after.mp3");
    struct Case {
        const char* name;
        QByteArray xml;
        QString url;
    };
    const Case cases[] = {
        {"nesting within the bound is read", Feed(before + nest(kMaxFeedDepth - 3) + after), "http://x/after.mp3"},
        {"deeper nesting ends the reading", Feed(before + nest(1000) + after), "http://x/before.mp3"},
        {"an item inside the nest is not read",
         Feed(before + QByteArray("<x>").repeated(100) + after + QByteArray("</x>").repeated(100)),
         "http://x/before.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString channel, item;
        EXPECT_EQ(ParsePodcastFeed(c.xml, false, QDate(2026, 12, 14), channel, item), c.url);
        EXPECT_EQ(channel, "The Show");
    }

    // The largest feed the client downloads, nested all the way: the reading
    // ends at once instead of holding millions of open elements.
    QByteArray hostile = Feed(before + QByteArray("<x>").repeated(kMaxFeedBytes / 3));
    QString channel, item;
    EXPECT_EQ(ParsePodcastFeed(hostile, false, QDate(2026, 12, 14), channel, item), "http://x/before.mp3");
}

} // namespace

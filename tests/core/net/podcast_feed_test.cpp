// Choosing the episode of a podcast feed.
#include "core/net/podcast_feed.h"

#include <gtest/gtest.h>

using namespace kelvoro;

namespace {

// Builds small RSS feeds in memory and checks which episode ParsePodcastFeed picks from them. The
// function returns the address of the chosen enclosure, empty when there is no choice, and hands
// back the channel and episode titles through its last two string arguments. Feed wraps items made
// by Item, and the later tests put oversized content between two dated items, so the address
// returned shows how far the reading got. The last test passes a callback that can stop the
// reading.
QByteArray Feed(const QByteArray& items, const QByteArray& channelTitle = "The Show")
{
    // The image brings an address of its own that is no episode: the row without items expects an
    // empty answer, not the logo.
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + channelTitle + "</title>"
         + "<image><url>http://x/logo.png</url></image>" + items + "</channel></rss>";
}

// An empty date or url leaves its element out altogether, which is how the tables make undated
// items and items with nothing to play.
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
    // Matters only to the rows with onlyToday set. Their items are dated at noon UTC, which falls
    // on the same calendar day under offsets from -12:00 to just under +12:00.
    const QDate today(2026, 12, 14);
    struct Case {
        const char* name;
        QByteArray xml;
        bool onlyToday;
        QString url;
        QString itemTitle;
    };
    // The newest item stands between the others in the first row, so neither the first nor the
    // last place would give it. In the zone row, 06:00 EST is 11:00 UTC and 10:00 +0100 is 09:00
    // UTC, so the item with the earliest clock time is the latest instant.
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
        // New strings for each row, so a title left by an earlier one cannot satisfy the check.
        QString channel, item;
        EXPECT_EQ(ParsePodcastFeed(c.xml, c.onlyToday, today, channel, item), c.url);
        EXPECT_EQ(item, c.itemTitle);
    }
}

TEST(PodcastFeed, ChannelTitleIsNotAnEpisodeTitle)
{
    QString channel, item;
    // Both titles come in an element of the same name, told apart by where it stands. The tab in
    // the channel title has to come back as a space.
    const QByteArray xml = Feed(Item("Episode 12", "Sun, 13 Dec 2026 10:00:00 +0000", "http://x/12.mp3"), "My\tShow");
    ParsePodcastFeed(xml, false, QDate(2026, 12, 14), channel, item);
    EXPECT_EQ(channel, "My Show");
    EXPECT_EQ(item, "Episode 12");
}

// A feed that nests elements far deeper than any feed does: reading stops at
// the bound, keeping what came before it and reading nothing after it.
TEST(PodcastFeed, ReadingStopsWhereTheFeedNestsTooDeep)
{
    // The tags are balanced, so an item placed behind the nest is again a direct child of the
    // channel.
    auto nest = [](int levels) { return QByteArray("<x>").repeated(levels) + QByteArray("</x>").repeated(levels); };
    const QByteArray before = Item("Before", "Sun, 13 Dec 2026 10:00:00 GMT", "http://x/before.mp3");
    const QByteArray after = Item("After", "Mon, 14 Dec 2026 10:00:00 GMT", "http://x/after.mp3");
    struct Case {
        const char* name;
        QByteArray xml;
        QString url;
    };
    // With rss and channel already open, kMaxFeedDepth - 3 levels reach kMaxFeedDepth - 1 open
    // elements. The item behind the nest is the newer one and wins whenever the reading gets to
    // it.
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
    // Each opening tag is three bytes, so kMaxFeedBytes / 3 of them fill the download limit. The
    // item completed before them is still the answer.
    EXPECT_EQ(ParsePodcastFeed(hostile, false, QDate(2026, 12, 14), channel, item), "http://x/before.mp3");
}

// An element with more attributes than any feed needs: the reader never
// sees it (it compares every attribute with every other, hours for one
// element of a million), and reading ends before it.
TEST(PodcastFeed, AnElementWithTooManyAttributesEndsTheReading)
{
    // Numbered names keep the attributes distinct, since XML forbids the same attribute twice in
    // an element and the reading would then end for another reason than their number.
    auto attributes = [](int n, const QByteArray& value = "v") {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += " a" + QByteArray::number(i) + "=\"" + value + "\"";
        return out;
    };
    // The crowded item is the newest: read, it would be chosen.
    auto crowdedItem = [&](int n, const QByteArray& value = "v") {
        // The url is an attribute too, so n - 1 more make exactly n on the enclosure.
        return "<item><pubDate>Tue, 15 Dec 2026 10:00:00 GMT</pubDate><enclosure url=\"http://x/crowded.mp3\""
            + attributes(n - 1, value) + "/></item>";
    };
    const QByteArray before = Item("Before", "Sun, 13 Dec 2026 10:00:00 GMT", "http://x/before.mp3");
    const QByteArray after = Item("After", "Mon, 14 Dec 2026 10:00:00 GMT", "http://x/after.mp3");
    auto utf16 = [](const QByteArray& utf8) {
        const QString text = QString::fromUtf8(utf8);
        return QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    };
    auto entityFeed = [&](int n) {
        // An element made by an entity: the reader sees it only as it expands.
        const QByteArray element = "&#60;x" + attributes(n).replace('"', '\'') + "/>";
        // The entity's value stands in double quotes, so its attributes had to change to single
        // ones or the first would end the value early. &#60; is a character reference for '<',
        // which keeps a plain tag out of the declaration.
        return "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY e \"" + element
            + "\">]><rss><channel><title>The Show</title>" + before + "&e;" + after + "</channel></rss>";
    };
    struct Case {
        const char* name;
        QByteArray xml;
        QString url;
    };
    // The address tells where the reading went: crowded when that item was read, after when the
    // reading passed everything, before when it ended in between. An element over the bound is not
    // skipped, or the later item would win. In the namespace row the root itself is over the
    // bound, so even the item inside it is lost.
    const Case cases[] = {
        {"an enclosure at the bound is read", Feed(before + crowdedItem(kMaxFeedAttributes) + after),
         "http://x/crowded.mp3"},
        {"one more attribute ends the reading", Feed(before + crowdedItem(kMaxFeedAttributes + 1) + after),
         "http://x/before.mp3"},
        {"'=' and '>' in quoted values are no attributes",
         Feed(before + crowdedItem(kMaxFeedAttributes, "a=b>c='d'") + after), "http://x/crowded.mp3"},
        {"'=' in comments, CDATA and declarations counts for nothing",
         Feed("<!--" + attributes(100) + "-->" + before + "<?pi" + attributes(100) + "?><x><![CDATA["
              + attributes(100) + "]]></x>" + after),
         "http://x/after.mp3"},
        {"namespace declarations count too",
         "<rss" + attributes(kMaxFeedAttributes + 1).replace(" a", " xmlns:a") + "><channel>" + before + "</channel></rss>",
         ""},
        {"a UTF-16 feed is counted in characters", utf16(Feed(before + crowdedItem(kMaxFeedAttributes + 1) + after)),
         "http://x/before.mp3"},
        {"a UTF-16 feed within the bound is read", utf16(Feed(before + after)), "http://x/after.mp3"},
        {"an entity's element within the bound is read", entityFeed(kMaxFeedAttributes), "http://x/after.mp3"},
        {"an entity's crowded element ends the reading", entityFeed(kMaxFeedAttributes + 1), "http://x/before.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString channel, item;
        EXPECT_EQ(ParsePodcastFeed(c.xml, false, QDate(2026, 12, 14), channel, item), c.url);
    }

    // The largest feed the client downloads, one enclosure of attributes:
    // read before it, not for hours.
    const QByteArray end = "url=\"http://x/crowded.mp3\"/></item></channel></rss>";
    QByteArray hostile = Feed(before).replace("</channel></rss>", "<item><enclosure ");
    // The 16 bytes leave room for the last attribute: a letter, up to ten digits of an int, and
    // five more characters. With the ending added, the feed stays within kMaxFeedBytes.
    for (int i = 0; hostile.size() < kMaxFeedBytes - end.size() - 16; ++i)
        hostile += "a" + QByteArray::number(i) + "=\"v\" ";
    hostile += end;
    QString channel, item;
    EXPECT_EQ(ParsePodcastFeed(hostile, false, QDate(2026, 12, 14), channel, item), "http://x/before.mp3");
}

// The stream's connect thread reads the feed: a stop request is heard between
// any two tokens and ends the reading with no choice.
TEST(PodcastFeed, AStopRequestEndsTheReadingBetweenTokens)
{
    const QByteArray xml = Feed(Item("A", "Sun, 13 Dec 2026 10:00:00 GMT", "http://x/a.mp3")
                                + Item("B", "Mon, 14 Dec 2026 10:00:00 GMT", "http://x/b.mp3"));
    int asked = 0;
    QString channel, item;
    // The first run never reaches the limit of 1000, so it reads the whole feed and only counts
    // the questions.
    EXPECT_EQ(ParsePodcastFeed(xml, false, QDate(2026, 12, 14), channel, item, [&] { return ++asked > 1000; }),
              "http://x/b.mp3");
    const int tokens = asked;
    EXPECT_GT(tokens, 20) << "asked before every token";
    // Stops at the first question, halfway, and one before the last; even then the answer is empty
    // and not the best item so far.
    for (const int stopAt : {1, tokens / 2, tokens - 1}) {
        SCOPED_TRACE(stopAt);
        // Without the reset, the count left by the run before could already be past stopAt at the
        // first question.
        asked = 0;
        EXPECT_EQ(ParsePodcastFeed(xml, false, QDate(2026, 12, 14), channel, item, [&] { return ++asked >= stopAt; }),
                  "");
        EXPECT_EQ(asked, stopAt) << "not asked again once it said yes";
    }
}

} // namespace

#pragma once
// Podcast feeds (RSS): the newest episode's media address and titles.
#include <QByteArray>
#include <QDate>
#include <QString>

#include <functional>

namespace kelvoro {

// The media address of the chosen episode of an RSS feed, or an empty
// string: the item with the latest "pubDate" (RFC 822) that has an
// enclosure, only among today's items when onlyToday is set; when no item has
// a date and onlyToday is off, the last item that has an enclosure.
// channelTitle gets the last "title" outside the items, itemTitle the chosen
// item's title (both cleaned of control characters). Reading stops where the
// elements nest deeper than kMaxFeedDepth: no feed needs that, and a hostile
// one would otherwise make the reader hold every open element. It also stops
// at the first element with more than kMaxFeedAttributes attributes (namespace
// declarations included), which the XML reader never sees: it compares every
// attribute of an element with every other, so one element of a million
// attributes would take it hours. stopRequested, when given, is asked between
// tokens; once it says yes the reading ends and chooses nothing.
QString ParsePodcastFeed(const QByteArray& xml, bool onlyToday, const QDate& today, QString& channelTitle,
                         QString& itemTitle, const std::function<bool()>& stopRequested = {});

// Fetches a feed (a trailing " podcast" mark is dropped from the address)
// over HTTP(S), 15 s to connect and 15 s without data at most, at most
// 20 MiB, and parses it. A failed fetch gives an empty result. Blocks: call
// it from a worker thread; stopRequested (asked as data arrives and between
// the tokens of the feed) ends the fetch or the reading early, with an empty
// result.
QString ResolvePodcastFeed(const QString& feedUrl, QString& channelTitle, QString& itemTitle, bool onlyToday,
                           const std::function<bool()>& stopRequested = {});

inline constexpr qint64 kMaxFeedBytes = 20 * 1024 * 1024;
// rss/channel/item/enclosure is four levels; extensions add one or two.
inline constexpr int kMaxFeedDepth = 32;
// An enclosure has three attributes; a feed's root element declares a score
// of namespaces at most.
inline constexpr int kMaxFeedAttributes = 64;

} // namespace kelvoro

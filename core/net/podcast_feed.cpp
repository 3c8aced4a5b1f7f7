#include "core/net/podcast_feed.h"

#include "core/net/http_client.h"
#include "core/net/internet_date.h"
#include "platform/audio/url_stream.h"
#include "core/net/stream_titles.h"
#include "core/threads/clock.h"

#include <QDateTime>
#include <QXmlStreamReader>

namespace kelvoro {

namespace {

struct Item {
    QString url;
    QDateTime date;
    QString title;
};

bool Is(QStringView name, const char* what)
{
    return name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

} // namespace

QString ParsePodcastFeed(const QByteArray& data, bool onlyToday, const QDate& today, QString& channelTitle,
                         QString& itemTitle)
{
    // One pass over the tokens, with the depth counted: the reader keeps every
    // open element, so a feed of nested elements would cost memory and time in
    // proportion to its size; reading ends where the feed nests deeper than
    // kMaxFeedDepth.
    QXmlStreamReader xml(data);
    QString result;
    QDateTime best;
    Item item;
    Item last;
    bool inItem = false;
    bool anyItem = false;
    int depth = 0;
    int itemDepth = 0;
    // The title or date whose text is being read (its own text, not that of
    // elements inside it), and its depth.
    enum class TText { None, ChannelTitle, ItemTitle, ItemDate } textOf = TText::None;
    int textDepth = 0;
    QString text;

    auto finishItem = [&] {
        inItem = false;
        anyItem = true;
        last = item;
        if (item.date.isValid() && !item.url.isEmpty() && (!best.isValid() || item.date > best)
            && (!onlyToday || item.date.toLocalTime().date() == today)) {
            best = item.date;
            result = item.url;
            itemTitle = CleanStreamText(item.title);
        }
    };

    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > kMaxFeedDepth)
                break;
            if (textOf != TText::None)
                continue; // an element inside a title or date
            const QStringView name = xml.name();
            if (!inItem && Is(name, "item")) {
                inItem = true;
                itemDepth = depth;
                item = {};
            } else if (inItem && depth == itemDepth + 1 && Is(name, "enclosure")) {
                item.url = xml.attributes().value(QLatin1String("url")).toString().trimmed();
            } else if (inItem && depth == itemDepth + 1 && (Is(name, "pubDate") || Is(name, "title"))) {
                textOf = Is(name, "title") ? TText::ItemTitle : TText::ItemDate;
                textDepth = depth;
                text.clear();
            } else if (!inItem && Is(name, "title")) {
                textOf = TText::ChannelTitle;
                textDepth = depth;
                text.clear();
            }
        } else if (token == QXmlStreamReader::Characters) {
            if (textOf != TText::None && depth == textDepth)
                text += xml.text();
        } else if (token == QXmlStreamReader::EndElement) {
            if (textOf != TText::None && depth == textDepth) {
                if (textOf == TText::ChannelTitle)
                    channelTitle = CleanStreamText(text);
                else if (textOf == TText::ItemTitle)
                    item.title = text;
                else
                    item.date = ParseInternetDate(text);
                textOf = TText::None;
            }
            if (inItem && depth == itemDepth)
                finishItem();
            --depth;
        }
    }
    // A feed cut off inside an item still offers what that item said.
    if (inItem)
        finishItem();
    if (result.isEmpty() && anyItem && !last.url.isEmpty() && !onlyToday) {
        result = last.url;
        itemTitle = CleanStreamText(last.title);
    }
    return result;
}

QString ResolvePodcastFeed(const QString& feedUrl, QString& channelTitle, QString& itemTitle, bool onlyToday)
{
    QString url = feedUrl;
    if (url.endsWith(QLatin1String(" podcast"), Qt::CaseInsensitive))
        url.chop(8);
    QByteArray text;
    try {
        std::unique_ptr<THTTPClient> client = CreateHTTPClient();
        client->ConnectTimeoutMs = 15000;
        client->ReadTimeoutMs = 15000;
        client->ExtraCAFile = QString::fromStdString(audio::NetExtraCAFile());
        client->OnProgress = [](qint64 received, qint64) { return received <= kMaxFeedBytes; };
        text = client->Get(url.trimmed()).Body;
    } catch (const EHTTPError&) {
        text.clear(); // no feed, no episode
    }
    return ParsePodcastFeed(text, onlyToday, SystemClock().Now().date(), channelTitle, itemTitle);
}

} // namespace kelvoro

#include "core/net/podcast_feed.h"

#include "core/net/http_client.h"
#include "platform/audio/url_stream.h"
#include "core/net/stream_titles.h"

#include <QDateTime>
#include <QXmlStreamReader>

namespace kelvoro {

namespace {

struct Item {
    QString url;
    QDateTime date;
    QString title;
};

// Reads one <item> to its end tag.
Item ReadItem(QXmlStreamReader& xml)
{
    Item item;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (name.compare(QLatin1String("enclosure"), Qt::CaseInsensitive) == 0) {
            item.url = xml.attributes().value(QLatin1String("url")).toString().trimmed();
            xml.skipCurrentElement();
        } else if (name.compare(QLatin1String("pubDate"), Qt::CaseInsensitive) == 0) {
            item.date = QDateTime::fromString(xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed(),
                                              Qt::RFC2822Date);
        } else if (name.compare(QLatin1String("title"), Qt::CaseInsensitive) == 0) {
            item.title = xml.readElementText(QXmlStreamReader::SkipChildElements);
        } else {
            xml.skipCurrentElement();
        }
    }
    return item;
}

} // namespace

QString ParsePodcastFeed(const QByteArray& data, bool onlyToday, const QDate& today, QString& channelTitle,
                         QString& itemTitle)
{
    QXmlStreamReader xml(data);
    QString result;
    QDateTime best;
    Item last;
    bool anyItem = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name.compare(QLatin1String("item"), Qt::CaseInsensitive) == 0) {
            const Item item = ReadItem(xml);
            anyItem = true;
            last = item;
            if (item.date.isValid() && !item.url.isEmpty() && (!best.isValid() || item.date > best)
                && (!onlyToday || item.date.toLocalTime().date() == today)) {
                best = item.date;
                result = item.url;
                itemTitle = CleanStreamText(item.title);
            }
        } else if (name.compare(QLatin1String("title"), Qt::CaseInsensitive) == 0) {
            channelTitle = CleanStreamText(xml.readElementText(QXmlStreamReader::SkipChildElements));
        }
    }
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
    return ParsePodcastFeed(text, onlyToday, QDate::currentDate(), channelTitle, itemTitle);
}

} // namespace kelvoro

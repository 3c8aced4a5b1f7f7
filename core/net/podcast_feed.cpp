#include "core/net/podcast_feed.h"

#include "core/net/http_client.h"
#include "core/net/internet_date.h"
#include "platform/audio/url_stream.h"
#include "core/net/stream_titles.h"
#include "core/threads/clock.h"

#include <QDateTime>
#include <QStringConverter>
#include <QXmlStreamReader>

#include <cstring>
#include <memory>
#include <optional>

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

// Where the first start tag with more than kMaxFeedAttributes attributes
// begins (its '<'), or n when no tag has that many. One pass over the text
// (bytes of an encoding that writes markup in ASCII, or UTF-16 code units):
// attributes are counted by their '=' outside quoted values; comments, CDATA
// sections, processing instructions, end tags and the document type (with its
// internal subset) hold no start tag and are passed over.
template <typename C>
qsizetype FirstCrowdedTag(const C* p, qsizetype n)
{
    auto at = [p, n](qsizetype i, const char* s) {
        for (; *s; ++s, ++i)
            if (i >= n || p[i] != C(*s))
                return false;
        return true;
    };
    // The index just after the next s from i on, or n.
    auto after = [&](qsizetype i, const char* s) {
        const qsizetype len = qsizetype(std::strlen(s));
        for (; i < n; ++i)
            if (p[i] == C(*s) && at(i, s))
                return i + len;
        return n;
    };
    qsizetype i = 0;
    while (i < n) {
        if (p[i] != C('<')) {
            ++i;
        } else if (at(i, "<!--")) {
            i = after(i + 4, "-->");
        } else if (at(i, "<![CDATA[")) {
            i = after(i + 9, "]]>");
        } else if (at(i, "<?")) {
            i = after(i + 2, "?>");
        } else if (at(i, "<!")) {
            // A declaration; the document type's internal subset nests in
            // brackets and holds quoted values and comments of its own.
            int brackets = 0;
            C quote = 0;
            for (i += 2; i < n; ++i) {
                const C c = p[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (at(i, "<!--")) {
                    i = after(i + 4, "-->") - 1;
                } else if (c == C('"') || c == C('\'')) {
                    quote = c;
                } else if (c == C('[')) {
                    ++brackets;
                } else if (c == C(']')) {
                    --brackets;
                } else if (c == C('>') && brackets <= 0) {
                    break;
                }
            }
            ++i;
        } else if (at(i, "</")) {
            i = after(i + 2, ">");
        } else {
            const qsizetype tag = i;
            int attributes = 0;
            C quote = 0;
            for (++i; i < n; ++i) {
                const C c = p[i];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == C('"') || c == C('\'')) {
                    quote = c;
                } else if (c == C('=')) {
                    if (++attributes > kMaxFeedAttributes)
                        return tag;
                } else if (c == C('>')) {
                    break;
                }
            }
            ++i;
        }
    }
    return n;
}

// The reader over the feed up to its first crowded start tag. A feed in
// UTF-16 or UTF-32 (told by its byte-order mark or its first '<') is decoded
// first, so that its markup is counted in characters.
std::unique_ptr<QXmlStreamReader> FeedReader(const QByteArray& data)
{
    const std::optional<QStringConverter::Encoding> encoding = QStringConverter::encodingForData(data, u'<');
    if (encoding && *encoding != QStringConverter::Utf8) {
        QStringDecoder decode(*encoding);
        QString text = decode(data);
        const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
        text.truncate(FirstCrowdedTag(units, text.size()));
        return std::make_unique<QXmlStreamReader>(text);
    }
    return std::make_unique<QXmlStreamReader>(data.left(FirstCrowdedTag(data.constData(), data.size())));
}

} // namespace

QString ParsePodcastFeed(const QByteArray& data, bool onlyToday, const QDate& today, QString& channelTitle,
                         QString& itemTitle, const std::function<bool()>& stopRequested)
{
    // One pass over the tokens, with the depth counted: the reader keeps every
    // open element, so a feed of nested elements would cost memory and time in
    // proportion to its size; reading ends where the feed nests deeper than
    // kMaxFeedDepth. An element with too many attributes ends it too: the
    // reader never sees one written in the feed, and one made by an entity
    // (at most the reader's expansion limit long) is the last one it reads.
    const std::unique_ptr<QXmlStreamReader> reader = FeedReader(data);
    QXmlStreamReader& xml = *reader;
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
        if (stopRequested && stopRequested())
            return {};
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > kMaxFeedDepth
                || xml.attributes().size() + xml.namespaceDeclarations().size() > kMaxFeedAttributes)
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

QString ResolvePodcastFeed(const QString& feedUrl, QString& channelTitle, QString& itemTitle, bool onlyToday,
                           const std::function<bool()>& stopRequested)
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
        client->OnProgress = [&stopRequested](qint64 received, qint64) {
            return received <= kMaxFeedBytes && !(stopRequested && stopRequested());
        };
        text = client->Get(url.trimmed()).Body;
    } catch (const EHTTPError&) {
        text.clear(); // no feed, no episode
    }
    return ParsePodcastFeed(text, onlyToday, SystemClock().Now().date(), channelTitle, itemTitle, stopRequested);
}

} // namespace kelvoro

/*
 * Turns what a stream sends about itself into short texts for display, and derives an artwork
 * address from a stream address. The title and name functions pick a field out of raw bytes,
 * decode it and pass it through CleanStreamText last, so callers get trimmed text or an empty
 * string. The functions share no state and can be called in any order.
 */
#include "core/net/stream_titles.h"

#include <QStringDecoder>

namespace kelvoro {

namespace {

bool IsControl(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

} // namespace

QString CleanStreamText(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (IsControl(c))
            c = QChar(' ');
    return out.trimmed();
}

QString Utf8ToUnicodeStrict(const QByteArray& text)
{
    // Stateless makes a sequence cut off at the end of the text count as an error instead of being
    // kept for a next call. The decoding happens on assignment to s, so hasError() has to be asked
    // after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = decoder(text);
    return decoder.hasError() ? QString() : s;
}

QString IcyStreamTitle(const QByteArray& meta, bool* hasTitleField)
{
    static const QByteArray kField("StreamTitle='");
    const qsizetype field = meta.indexOf(kField);
    if (hasTitleField)
        *hasTitleField = field >= 0;
    if (field < 0)
        return {};
    const qsizetype start = field + kField.size();
    qsizetype end = meta.indexOf("';", start);
    if (end < 0) {
        // The last quote may be the opening one: in "StreamTitle='Abc" start is 13 and the last
        // quote is at 12, so the title runs to the end, 16.
        end = meta.lastIndexOf('\'');
        if (end < start)
            end = meta.size();
    }
    const QByteArray bytes = meta.mid(start, end - start);
    QString title = Utf8ToUnicodeStrict(bytes);
    if (title.isEmpty())
        title = QString::fromLatin1(bytes);
    return CleanStreamText(title);
}

QString OggStreamTitle(const QList<QByteArray>& comments)
{
    QString title, artist;
    for (const QByteArray& c : comments) {
        // Lowering changes ASCII letters only and keeps the length, so an offset found here also
        // fits c.
        const QByteArray lower = c.toLower();
        const qsizetype t = lower.indexOf("title=");
        if (t >= 0) {
            title = QString::fromUtf8(c.mid(t + 6));
            continue;
        }
        const qsizetype a = lower.indexOf("artist=");
        if (a >= 0)
            artist = QString::fromUtf8(c.mid(a + 7));
    }
    artist = CleanStreamText(artist);
    title = CleanStreamText(title);
    return artist.isEmpty() ? title : artist + QStringLiteral(" - ") + title;
}

QString StreamNameFromHeaders(const QList<QByteArray>& headers, const QString& podcastTitle)
{
    QString name, description;
    for (const QByteArray& h : headers) {
        if (h.startsWith("icy-name:"))
            name = QString::fromUtf8(h.mid(9));
        else if (h.startsWith("icy-description:"))
            description = QString::fromUtf8(h.mid(16));
    }
    name = CleanStreamText(name);
    // Tested after cleaning, so a name of blanks alone falls through to the description too.
    if (name.isEmpty())
        name = CleanStreamText(description);
    if (name.isEmpty())
        name = CleanStreamText(podcastTitle);
    return name;
}

bool IsShoutcastV2(const QList<QByteArray>& httpHeaders)
{
    for (qsizetype i = 1; i < httpHeaders.size(); ++i) {
        const QByteArray lower = httpHeaders[i].toLower();
        if (lower.contains("shoutcast") && lower.contains("v2"))
            return true;
    }
    return false;
}

QString ShoutcastArtworkUrl(const QString& url)
{
    QString address = url;
    const qsizetype description = address.indexOf(QLatin1String(" #"));
    if (description >= 0)
        address.truncate(description);
    const qsizetype pls = address.indexOf(QLatin1String("listen.pls"), 0, Qt::CaseInsensitive);
    // 10 is the length of "listen.pls"; what follows stays, so "host:8000/listen.pls?sid=2" ends
    // in "playingart?sid=2".
    if (pls >= 0)
        return address.replace(pls, 10, QStringLiteral("playingart"));
    // back() below needs at least one character.
    if (address.isEmpty())
        return {};
    const QChar last = address.back();
    if (!last.isDigit() && last != QChar('/') && last != QChar('\\'))
        return {};
    if (last != QChar('/') && last != QChar('\\'))
        address += QChar('/');
    return address + QStringLiteral("playingart?sid=1");
}

} // namespace kelvoro

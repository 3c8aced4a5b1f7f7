#include "recorder/alerts/email.h"

#include "core/net/http_client.h"
#include "core/threads/clock.h"
#include "platform/os/tls_policy.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

namespace kelvoro {

namespace {

// Folded header lines stay within this many characters where the words allow.
constexpr int kHeaderLineLength = 78;
// Bytes of UTF-8 per encoded word: base64 of 42 bytes is 56 characters, so a
// word "=?UTF-8?B?…?=" is 68 long and fits a folded line with a field name.
constexpr int kEncodedWordBytes = 42;
// Body lines longer than this cannot go as 7-bit text.
constexpr int kMaxBodyLine = 998;

std::mutex gTransportLock;
TEmailTransport gTransport;

void CurlGlobalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- text for headers -----------------------------------------------------------

// The text without CR, LF and the other control characters (TAB stays), so it
// cannot end a header line or start another one.
QString HeaderSafe(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t') || u == 0x7F)
            continue;
        out += c;
    }
    return out;
}

QStringList SplitRecipients(const QString& recipients)
{
    QStringList out;
    for (const QString& part : recipients.split(QLatin1Char(','))) {
        const QString address = HeaderSafe(part).trimmed();
        if (!address.isEmpty())
            out << address;
    }
    return out;
}

bool IsPrintableAscii(const QString& s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
}

// The text as RFC 2047 encoded words ("=?UTF-8?B?…?="), split between
// characters, never inside one.
QStringList EncodedWords(const QString& text)
{
    QStringList words;
    QByteArray chunk;
    auto flush = [&] {
        if (!chunk.isEmpty())
            words << QStringLiteral("=?UTF-8?B?%1?=").arg(QString::fromLatin1(chunk.toBase64()));
        chunk.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        qsizetype n = 1;
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            n = 2;
        const QByteArray bytes = text.mid(i, n).toUtf8();
        if (chunk.size() + bytes.size() > kEncodedWordBytes)
            flush();
        chunk += bytes;
        i += n - 1;
    }
    flush();
    return words;
}

// Unstructured text (the subject) as the words of a header field: plain when
// it is short printable ASCII, encoded words otherwise.
QStringList UnstructuredWords(const QString& text)
{
    if (IsPrintableAscii(text) && !text.contains(QLatin1String("=?"))) {
        const QStringList words = text.split(QLatin1Char(' '));
        if (std::all_of(words.begin(), words.end(), [](const QString& w) { return w.size() <= kHeaderLineLength - 2; }))
            return words;
    }
    return EncodedWords(text);
}

// The display name of an address: a quoted string when it is short printable
// ASCII, encoded words otherwise.
QStringList PhraseWords(const QString& name)
{
    if (name.isEmpty())
        return {};
    if (IsPrintableAscii(name) && name.size() <= kHeaderLineLength - 20) {
        QString quoted = name;
        quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        quoted.replace(QLatin1Char('"'), QLatin1String("\\\""));
        return {QLatin1Char('"') + quoted + QLatin1Char('"')};
    }
    return EncodedWords(name);
}

// "Name: word word …" folded before a blank wherever a line would pass 78
// characters, ended by CRLF. An empty word (of blanks in a row) stays on its
// line: a fold before it would leave a continuation line of only a blank,
// which is not allowed.
QByteArray HeaderField(const char* name, const QStringList& words)
{
    QByteArray out(name);
    out += ':';
    qsizetype lineLength = out.size();
    bool lineHasWord = false;
    for (const QString& w : words) {
        const QByteArray word = w.toUtf8();
        if (lineHasWord && !word.isEmpty() && lineLength + 1 + word.size() > kHeaderLineLength) {
            out += "\r\n";
            lineLength = 0;
        }
        out += ' ';
        out += word;
        lineLength += 1 + word.size();
        lineHasWord = true;
    }
    out += "\r\n";
    return out;
}

// RFC 5322 date in English whatever the locale: "Mon, 05 Jan 2026 14:03:00 +0100".
QString MailDate(const QDateTime& t)
{
    int offset = t.offsetFromUtc() / 60;
    const char sign = offset < 0 ? '-' : '+';
    offset = std::abs(offset);
    return QLocale::c().toString(t, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss "))
        + QString::asprintf("%c%02d%02d", sign, offset / 60, offset % 60);
}

QString MessageIdDomain(const QString& senderAddress)
{
    static const QRegularExpression domainRe(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    const QString domain = senderAddress.section(QLatin1Char('@'), -1);
    if (senderAddress.contains(QLatin1Char('@')) && domainRe.match(domain).hasMatch())
        return domain;
    return QStringLiteral("localhost");
}

// The body with CRLF line ends and a final line end, as 7-bit text when it
// is ASCII in short lines, else base64 in lines of 76.
QByteArray BodyPart(const QString& text, QByteArray& transferEncoding)
{
    QString normal = text;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!normal.endsWith(QLatin1Char('\n')))
        normal += QLatin1Char('\n');
    const QByteArray utf8 = normal.replace(QLatin1Char('\n'), QLatin1String("\r\n")).toUtf8();

    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return (unsigned char)c < 0x80 && c != 0; });
    const QList<QByteArray> lines = utf8.split('\n');
    const bool shortLines = std::all_of(lines.begin(), lines.end(), [](const QByteArray& l) { return l.size() <= kMaxBodyLine; });
    if (ascii && shortLines) {
        transferEncoding = "7bit";
        return utf8;
    }
    transferEncoding = "base64";
    const QByteArray b64 = utf8.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        out += b64.mid(i, 76) + "\r\n";
    return out;
}

// The whole message to one recipient.
QByteArray BuildMessage(const QString& subject, const QString& recipient, const QString& body,
                        const QString& senderAddress, const QString& senderName)
{
    QByteArray encoding;
    const QByteArray bodyPart = BodyPart(body, encoding);
    QByteArray m;
    m += HeaderField("Date", {MailDate(SystemClock().Now())});
    QStringList from = PhraseWords(senderName);
    from << QLatin1Char('<') + senderAddress + QLatin1Char('>');
    m += HeaderField("From", from);
    m += HeaderField("To", {QLatin1Char('<') + recipient + QLatin1Char('>')});
    m += HeaderField("Subject", UnstructuredWords(subject));
    m += HeaderField("Message-ID", {QStringLiteral("<%1@%2>").arg(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                                  MessageIdDomain(senderAddress))});
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: " + encoding + "\r\n";
    m += "\r\n";
    m += bodyPart;
    return m;
}

// --- SMTP over libcurl ----------------------------------------------------------------

struct TUpload {
    QByteArray Data;
    qsizetype Pos = 0;

    static size_t Read(char* buffer, size_t size, size_t count, void* user)
    {
        auto* u = static_cast<TUpload*>(user);
        const size_t n = std::min(size * count, size_t(u->Data.size() - u->Pos));
        std::memcpy(buffer, u->Data.constData() + u->Pos, n);
        u->Pos += qsizetype(n);
        return n;
    }
};

struct TCurlHandle {
    CURL* Curl = curl_easy_init();
    curl_slist* Recipients = nullptr;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};
    ~TCurlHandle()
    {
        // Cleaning up says QUIT on a live connection; the response time-out bounds it.
        curl_easy_cleanup(Curl);
        curl_slist_free_all(Recipients);
    }
};

QString CurlFailureText(CURLcode rc, const char* errorBuffer)
{
    QString detail = QString::fromUtf8(errorBuffer).trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(rc));
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("the server did not answer in time (%1)").arg(detail);
    case CURLE_USE_SSL_FAILED:
        return QStringLiteral("the server does not offer TLS (%1)").arg(detail);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CERTPROBLEM:
        return QStringLiteral("secure connection failed (%1)").arg(detail);
    default:
        return detail;
    }
}

} // namespace

TEmailTransport CurrentEmailTransport()
{
    std::lock_guard<std::mutex> g(gTransportLock);
    return gTransport;
}

void SetEmailTransport(const TEmailTransport& transport)
{
    std::lock_guard<std::mutex> g(gTransportLock);
    gTransport = transport;
}

void SendEmailSmtp(const QString& subject, const QString& recipients, const QString& body,
                   const QString& senderAddress, const QString& senderName, const QString& server,
                   const QString& userName, const QString& password, int port, bool tls)
{
    const QStringList addresses = SplitRecipients(recipients);
    if (addresses.isEmpty())
        throw EEmailError(QStringLiteral("No e-mail recipient is set."));
    const QString sender = HeaderSafe(senderAddress).trimmed();
    if (sender.isEmpty())
        throw EEmailError(QStringLiteral("No sender e-mail address is set."));
    const QString host = server.trimmed();
    if (host.isEmpty())
        throw EEmailError(QStringLiteral("No SMTP server is set."));
    const int port16 = port & 0xFFFF;
    if (port16 == 0)
        throw EEmailError(QStringLiteral("The SMTP port %1 is not valid.").arg(port));

    const TEmailTransport transport = CurrentEmailTransport();
    const bool implicitTls = tls && transport.ImplicitTlsPorts.contains(port16);
    QUrl url;
    url.setScheme(implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp"));
    url.setHost(host, QUrl::StrictMode);
    url.setPort(port16);
    if (!url.isValid() || url.host().isEmpty())
        throw EEmailError(QStringLiteral("The SMTP server name \"%1\" is not valid.").arg(HeaderSafe(host)));
    const QString where = QStringLiteral("%1:%2").arg(url.host()).arg(port16);
    const QString name = HeaderSafe(senderName);
    const QString subjectText = HeaderSafe(subject);

    CurlGlobalInitOnce();
    // Declared before the handle: the handle's TLS set-up reads it until the handle is gone.
    os::TlsPolicy tlsPolicy(QFile::encodeName(transport.CaFile).toStdString());
    TCurlHandle h;
    if (!h.Curl)
        throw EEmailError(QStringLiteral("The e-mail client could not be created."));
    CURL* curl = h.Curl;
    const QByteArray urlBytes = url.toEncoded();
    const QByteArray mailFrom = (QLatin1Char('<') + sender + QLatin1Char('>')).toUtf8();
    const QByteArray user = userName.toUtf8();
    const QByteArray pass = password.toUtf8();

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, h.ErrorBuffer);
    // With TLS off nothing is encrypted, STARTTLS included; with it on, TLS is
    // required, never optional.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(tls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    // The extra CA file is trusted beside the system's store, not in its place.
    if (tlsPolicy.Apply(curl) != CURLE_OK)
        throw EEmailError(QStringLiteral("This TLS library does not accept an extra CA file."));
    if (!user.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.constData());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, transport.ConnectTimeoutMs)));
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(std::max(1, (transport.ResponseTimeoutMs + 999) / 1000)));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(std::max(1, transport.MessageTimeoutMs)));
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &TUpload::Read);

    // One message per recipient over the same connection, logged in once.
    for (const QString& address : addresses) {
        TUpload upload;
        upload.Data = BuildMessage(subjectText, address, body, sender, name);
        curl_slist_free_all(h.Recipients);
        h.Recipients = curl_slist_append(nullptr, (QLatin1Char('<') + address + QLatin1Char('>')).toUtf8().constData());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, h.Recipients);
        curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.Data.size()));
        h.ErrorBuffer[0] = '\0';
        const CURLcode rc = curl_easy_perform(curl);
        if (rc == CURLE_OK)
            continue;
        if (rc == CURLE_LOGIN_DENIED)
            throw EEmailError(QString::fromLatin1(kEmailAuthError));
        QString text = QStringLiteral("E-mail to %1 not sent: %2 (server %3).")
                           .arg(address, CurlFailureText(rc, h.ErrorBuffer), where);
        if (!password.isEmpty())
            text.replace(password, QLatin1String("***"));
        throw EEmailError(text);
    }
}

void SendEmailService(const QString& subject, const QString& recipients, const QString& body,
                      const QString& senderName, const QString& serviceKey)
{
    if (SplitRecipients(recipients).isEmpty())
        throw EEmailError(QStringLiteral("No e-mail recipient is set."));
    const TEmailTransport transport = CurrentEmailTransport();

    auto encode = [](const QString& value) {
        static constexpr std::string_view kept = "!$'()*-.@_";
        QString out;
        for (const char c : value.toUtf8()) {
            const auto b = static_cast<unsigned char>(c);
            if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')
                || kept.find(c) != std::string_view::npos)
                out += QLatin1Char(c);
            else if (b == ' ')
                out += QLatin1Char('+');
            else
                out += QString::asprintf("%%%02X", b);
        }
        return out;
    };
    QString base = transport.ServiceUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const QString url = base + QStringLiteral("/emailservice?key=%1&to=%2&subject=%3&body=%4&fromname=%5")
                                   .arg(encode(serviceKey), encode(HeaderSafe(recipients)), encode(HeaderSafe(subject)),
                                        encode(body), encode(HeaderSafe(senderName)));

    std::unique_ptr<THTTPClient> client = CreateHTTPClient();
    client->ExtraCAFile = transport.CaFile;
    client->ForbidHttpsToHttp = true; // the key travels in the query
    client->AllowCookies = false;
    client->ConnectTimeoutMs = transport.ConnectTimeoutMs;
    client->ReadTimeoutMs = transport.ResponseTimeoutMs;
    try {
        client->Get(url);
    } catch (const EHTTPError& e) {
        FreeHTTPClient(client);
        // The client's messages name the address without its query; even that
        // stays out, and the key too, wherever a server might echo it.
        static const QRegularExpression addressInBrackets(QStringLiteral("\\s*\\([A-Za-z][A-Za-z0-9+.-]*://[^)]*\\)"));
        static const QRegularExpression address(QStringLiteral("[A-Za-z][A-Za-z0-9+.-]*://\\S+"));
        QString text = e.Message();
        text.replace(addressInBrackets, QString());
        text.replace(address, QStringLiteral("the service"));
        if (!serviceKey.isEmpty())
            text.replace(serviceKey, QLatin1String("***"));
        throw EEmailError(QStringLiteral("E-mail service: %1").arg(text));
    }
    FreeHTTPClient(client);
}

} // namespace kelvoro

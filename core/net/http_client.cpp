#include "core/net/http_client.h"

#include "platform/os/curl_errors.h"
#include "platform/os/tls_policy.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

namespace kelvoro {

namespace {

// How much of the body of a redirect or an error answer is read; the rest
// is not waited for.
constexpr qsizetype kMaxErrorBody = 64 * 1024;
// The most header and trailer bytes one answer may send.
constexpr qint64 kMaxHeaderBytes = 1024 * 1024;

void GlobalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The authority's "user:password@" part of a URL, or an empty string.
QString UserInfoOf(const QString& url)
{
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype end = url.size();
    for (const QChar c : {QChar('/'), QChar('?'), QChar('#')}) {
        const qsizetype i = url.indexOf(c, start);
        if (i >= 0 && i < end)
            end = i;
    }
    const qsizetype at = url.lastIndexOf(QChar('@'), end - 1);
    if (at < start)
        return {};
    return url.mid(start, at - start);
}

// The URL as shown in error messages: no user info, no query, no fragment
// (queries may carry service keys).
QString ErrorUrl(const QString& url)
{
    QString shown = HTTPDisplayUrl(url);
    const qsizetype schemeEnd = shown.indexOf(QLatin1String("://"));
    const qsizetype cut = [&] {
        qsizetype from = schemeEnd < 0 ? 0 : schemeEnd + 3;
        qsizetype q = shown.indexOf(QChar('?'), from);
        qsizetype h = shown.indexOf(QChar('#'), from);
        if (q < 0)
            return h;
        if (h < 0)
            return q;
        return std::min(q, h);
    }();
    if (cut >= 0)
        shown.truncate(cut);
    return shown;
}

QString SchemeOf(const QString& url)
{
    const qsizetype i = url.indexOf(QLatin1String("://"));
    return i < 0 ? QString() : url.left(i).toLower();
}

// Replaces the URL's credentials wherever a library message repeats them.
QString Scrub(QString text, const QString& url)
{
    const QString info = UserInfoOf(url);
    if (info.isEmpty())
        return text;
    text.replace(info, QLatin1String("***"));
    const qsizetype colon = info.indexOf(QChar(':'));
    if (colon >= 0 && colon + 1 < info.size())
        text.replace(info.mid(colon + 1), QLatin1String("***"));
    return text;
}

EHTTPError::TKind KindOfCurlCode(CURLcode rc)
{
    if (os::IsCurlTlsFailure(rc))
        return EHTTPError::TKind::Tls;
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return EHTTPError::TKind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK:
        return EHTTPError::TKind::Cancelled;
    case CURLE_URL_MALFORMAT:
        return EHTTPError::TKind::Setup;
    // The scheme is checked before every hop, so an unsupported protocol
    // here means the server's answer is not HTTP.
    case CURLE_UNSUPPORTED_PROTOCOL:
    default:
        return EHTTPError::TKind::Connection;
    }
}

QString PrefixOf(EHTTPError::TKind kind)
{
    switch (kind) {
    case EHTTPError::TKind::Timeout: return QStringLiteral("Request timed out");
    case EHTTPError::TKind::Tls: return QStringLiteral("Secure connection failed");
    case EHTTPError::TKind::Cancelled: return QStringLiteral("Request cancelled");
    case EHTTPError::TKind::Setup: return QStringLiteral("Request not possible");
    default: return QStringLiteral("Connection failed");
    }
}

// The address a redirect's Location names, resolved against the address that
// gave it as the library resolves it itself; empty when there is none.
QString RedirectTarget(const QString& base, const QByteArray& location)
{
    if (location.isEmpty())
        return {};
    CURLU* u = curl_url();
    if (!u)
        return {};
    QString target;
    char* out = nullptr;
    // Any scheme is parsed, so that the caller can refuse it by name.
    if (curl_url_set(u, CURLUPART_URL, base.toUtf8().constData(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.constData(), CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &out, 0) == CURLUE_OK)
        target = QString::fromUtf8(out);
    curl_free(out);
    curl_url_cleanup(u);
    return target;
}

bool IsNotHttp(CURLcode rc) { return rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_WEIRD_SERVER_REPLY; }

bool IsFollowedRedirect(long code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

} // namespace

// --- EHTTPError -------------------------------------------------------------

EHTTPError::EHTTPError(TKind kind, const QString& message, long httpStatus, QByteArray errorBody)
    : std::runtime_error(message.toStdString()), FKind(kind), FHttpStatus(httpStatus),
      FErrorBody(std::move(errorBody))
{
}

// --- THTTPResponse ------------------------------------------------------------

QString THTTPResponse::Text() const
{
    static const QRegularExpression charsetRe(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const auto m = charsetRe.match(ContentType);
    if (m.hasMatch()) {
        QStringDecoder decoder(m.captured(1).toLatin1().constData());
        if (decoder.isValid())
            return decoder(Body);
    }
    return QString::fromUtf8(Body);
}

// --- one transfer (all hops of one request) ------------------------------------

struct THTTPClient::TTransfer {
    THTTPClient* Client = nullptr;
    CURL* Curl = nullptr;
    QString Url;                 // the address of the current hop
    const QList<THTTPFormField>* Fields = nullptr; // set while the request is a POST
    QIODevice* Target = nullptr;
    QString ExtraCAFile;
    std::unique_ptr<os::TlsPolicy> Tls;
    qint64 MaxBody = 0;
    std::chrono::steady_clock::time_point Deadline;

    // per hop
    QByteArray Body;
    QByteArray ErrorBody;
    QString StatusLine;
    QByteArray Location;      // the Location header of the last answer
    qint64 Received = 0;      // body bytes of a 2xx answer
    qint64 HeaderBytes = 0;   // header and trailer bytes
    bool HeadersComplete = false;  // the blank line after the last status line's headers arrived
    bool BodyTooLarge = false;
    bool HeadersTooLarge = false;
    bool StoppedEarly = false;     // the rest of a redirect or error body was not waited for
    bool DeadlinePassed = false;
    bool TargetFailed = false;
    bool Stalled = false;
    int StallMs = 25000;
    std::chrono::steady_clock::time_point LastActivity;
    curl_off_t LastDown = -1;
    curl_off_t LastUp = -1;
    qint64 LastReported = -1;
    std::exception_ptr CallbackError;
    char ErrorText[CURL_ERROR_SIZE] = {};

    void ResetHop()
    {
        Body.clear();
        ErrorBody.clear();
        StatusLine.clear();
        Location.clear();
        Received = 0;
        HeaderBytes = 0;
        HeadersComplete = false;
        BodyTooLarge = false;
        HeadersTooLarge = false;
        StoppedEarly = false;
        DeadlinePassed = false;
        TargetFailed = false;
        Tls->ClearExtraCAFailed();
        Stalled = false;
        LastActivity = std::chrono::steady_clock::now();
        LastDown = LastUp = -1;
        ErrorText[0] = '\0';
    }

    long ResponseCode() const
    {
        long code = 0;
        curl_easy_getinfo(Curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    static size_t OnWrite(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<TTransfer*>(user);
        const size_t n = size * count;
        const long code = t->ResponseCode();
        if (code < 200 || code >= 300) {
            // Bodies of redirects and error answers never reach the caller's
            // target, and only their start is read: acting on the answer
            // must not wait for a body of any length.
            const qsizetype room = kMaxErrorBody - t->ErrorBody.size();
            if (room > 0)
                t->ErrorBody.append(data, std::min<qsizetype>(room, qsizetype(n)));
            if (qsizetype(n) > room) {
                t->StoppedEarly = true;
                return 0; // ends the transfer; PerformHop knows why
            }
            return n;
        }
        if (qint64(n) > t->MaxBody - t->Received) {
            t->BodyTooLarge = true;
            return 0;
        }
        t->Received += qint64(n);
        if (t->Target) {
            if (t->Target->write(data, qint64(n)) != qint64(n)) {
                t->TargetFailed = true;
                return 0; // aborts with CURLE_WRITE_ERROR
            }
        } else {
            t->Body.append(data, qsizetype(n));
        }
        return n;
    }

    // Every header line of every answer of the hop, trailers included.
    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<TTransfer*>(user);
        const size_t n = size * count;
        t->HeaderBytes += qint64(n);
        if (t->HeaderBytes > kMaxHeaderBytes) {
            t->HeadersTooLarge = true;
            return 0;
        }
        if (n > 5 && std::memcmp(data, "HTTP/", 5) == 0) {
            t->StatusLine = QString::fromLatin1(data, qsizetype(n)).trimmed();
            t->Location.clear();
            t->HeadersComplete = false;
        } else if (n > 9 && qstrnicmp(data, "Location:", 9) == 0) {
            t->Location = QByteArray(data + 9, qsizetype(n - 9)).trimmed();
        } else if (!t->HeadersComplete && (n == 1 || n == 2) && (data[0] == '\n' || data[0] == '\r')) {
            t->HeadersComplete = true;
            // A body announced larger than the cap is refused before it comes.
            const long code = t->ResponseCode();
            curl_off_t announced = -1;
            curl_easy_getinfo(t->Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            if (code >= 200 && code < 300 && announced > t->MaxBody) {
                t->BodyTooLarge = true;
                return 0;
            }
        }
        return n;
    }

    static int OnXferInfo(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
    {
        auto* t = static_cast<TTransfer*>(user);
        if (t->Client->Cancelled())
            return 1;
        if (std::chrono::steady_clock::now() >= t->Deadline) {
            t->DeadlinePassed = true;
            return 1;
        }
        if (t->CheckStall(dlnow, ulnow))
            return 1;
        const long code = t->ResponseCode();
        if (code < 200 || code >= 300 || !t->Client->OnProgress || dlnow == t->LastReported)
            return 0;
        return t->Report(qint64(dlnow)) ? 0 : 1;
    }

    // True when nothing moved in either direction for the stall time since the
    // connection was made (the connect time-out covers the time before).
    bool CheckStall(curl_off_t down, curl_off_t up)
    {
        const auto now = std::chrono::steady_clock::now();
        curl_off_t connected = 0;
        curl_easy_getinfo(Curl, CURLINFO_PRETRANSFER_TIME_T, &connected);
        if (connected == 0 || down != LastDown || up != LastUp) {
            LastActivity = now;
            LastDown = down;
            LastUp = up;
            return false;
        }
        if (now - LastActivity < std::chrono::milliseconds(StallMs))
            return false;
        Stalled = true;
        return true;
    }

    // Hands the progress to the caller; false cancels.
    bool Report(qint64 received)
    {
        curl_off_t total = -1;
        curl_easy_getinfo(Curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        LastReported = received;
        try {
            if (Client->OnProgress(received, total < 0 ? -1 : qint64(total)))
                return true;
        } catch (...) {
            // An exception must not cross the library; it is raised again
            // once the transfer has stopped.
            CallbackError = std::current_exception();
        }
        return false;
    }

};

// --- THTTPClient ---------------------------------------------------------------

THTTPClient::THTTPClient()
{
    GlobalInitOnce();
    FCurl = curl_easy_init();
    if (!FCurl)
        throw EHTTPError(EHTTPError::TKind::Setup, QStringLiteral("The HTTP client could not be created."));
}

THTTPClient::~THTTPClient()
{
    curl_easy_cleanup(static_cast<CURL*>(FCurl));
}

THTTPResponse THTTPClient::Get(const QString& url)
{
    return Perform(url, nullptr, nullptr);
}

THTTPResponse THTTPClient::Get(const QString& url, QIODevice& target)
{
    return Perform(url, nullptr, &target);
}

THTTPResponse THTTPClient::Post(const QString& url, const QList<THTTPFormField>& fields)
{
    return Perform(url, &fields, nullptr);
}

THTTPResponse THTTPClient::Perform(const QString& url, const QList<THTTPFormField>* fields,
                                   QIODevice* target)
{
    CURL* curl = static_cast<CURL*>(FCurl);
    TTransfer t;
    t.Client = this;
    t.Curl = curl;
    t.Url = url.trimmed();
    t.Target = target;
    t.ExtraCAFile = ExtraCAFile;
    t.Tls = std::make_unique<os::TlsPolicy>(QFile::encodeName(ExtraCAFile).toStdString());
    t.MaxBody = std::max<qint64>(0, MaxBodySize);
    t.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(1, TotalTimeoutMs));

    if (!ExtraCAFile.isEmpty() && !QFileInfo(ExtraCAFile).isReadable())
        throw EHTTPError(EHTTPError::TKind::Setup,
                         QStringLiteral("The CA file \"%1\" cannot be read.").arg(ExtraCAFile));
    const QString scheme = SchemeOf(t.Url);
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw EHTTPError(EHTTPError::TKind::Setup,
                         QStringLiteral("Only http and https addresses can be requested (%1).")
                             .arg(ErrorUrl(t.Url)));

    t.Fields = fields;

    int hops = 0;
    for (;;) {
        PerformHop(t);
        const long code = t.ResponseCode();
        const QString next = IsFollowedRedirect(code) ? RedirectTarget(t.Url, t.Location) : QString();
        if (!next.isEmpty()) {
            if (++hops > RedirectMaximum)
                throw EHTTPError(EHTTPError::TKind::Redirect,
                                 QStringLiteral("Too many redirects (more than %1) (%2).")
                                     .arg(RedirectMaximum).arg(ErrorUrl(t.Url)), code);
            const QString nextScheme = SchemeOf(next);
            if (nextScheme != QLatin1String("http") && nextScheme != QLatin1String("https"))
                throw EHTTPError(EHTTPError::TKind::Redirect,
                                 QStringLiteral("Redirect to an address that is not http or https refused (%1).")
                                     .arg(ErrorUrl(t.Url)), code);
            if (ForbidHttpsToHttp && SchemeOf(t.Url) == QLatin1String("https")
                && nextScheme == QLatin1String("http"))
                throw EHTTPError(EHTTPError::TKind::Redirect,
                                 QStringLiteral("Redirect from https to http refused (%1 to %2).")
                                     .arg(ErrorUrl(t.Url), ErrorUrl(next)), code);
            // As browsers do: 301, 302 and 303 turn a POST into a GET; 307 and 308 keep it.
            if (t.Fields && code != 307 && code != 308)
                t.Fields = nullptr;
            t.Url = next;
            continue;
        }
        if (code < 200 || code >= 300) {
            QString reason = t.StatusLine.section(QChar(' '), 2).trimmed();
            QString text = reason.isEmpty() ? QStringLiteral("HTTP error %1").arg(code)
                                            : QStringLiteral("HTTP error %1 %2").arg(code).arg(reason);
            throw EHTTPError(EHTTPError::TKind::HttpStatus,
                             QStringLiteral("%1 (%2).").arg(text, ErrorUrl(t.Url)), code, t.ErrorBody);
        }

        // The last count may not have been reported during the transfer.
        curl_off_t received = 0;
        curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &received);
        if (OnProgress && qint64(received) != t.LastReported) {
            t.Report(qint64(received));
            if (t.CallbackError)
                std::rethrow_exception(t.CallbackError);
        }

        THTTPResponse r;
        r.Status = code;
        r.Body = std::move(t.Body);
        char* ct = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct)
            r.ContentType = QString::fromUtf8(ct);
        r.EffectiveUrl = HTTPDisplayUrl(t.Url);
        return r;
    }
}

void THTTPClient::PerformHop(TTransfer& t)
{
    CURL* curl = t.Curl;
    if (Cancelled())
        throw EHTTPError(EHTTPError::TKind::Cancelled,
                         QStringLiteral("Request cancelled (%1).").arg(ErrorUrl(t.Url)));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.Deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        throw EHTTPError(EHTTPError::TKind::Timeout, QStringLiteral("Request timed out: not finished within %1 ms (%2).")
                                                         .arg(TotalTimeoutMs).arg(ErrorUrl(t.Url)));

    // The handle keeps its options from one hop to the next (a reset would
    // lose the cookie engine's set-up), so every option is set for every hop,
    // including those this hop does not use.
    t.ResetHop();
    t.StallMs = std::max(1, ReadTimeoutMs);
    const QByteArray urlBytes = t.Url.toUtf8();
    const QByteArray agent = UserAgent.toUtf8();

    curl_easy_setopt(curl, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.ErrorText);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L); // followed here, hop by hop
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_ANY));

    if (t.Tls->Apply(curl) != CURLE_OK)
        throw EHTTPError(EHTTPError::TKind::Setup, QStringLiteral("This TLS library does not accept an extra CA file."));

    // Time-outs: connect (with the TLS handshake), a stall of the transfer,
    // and what is left of the request's deadline.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, ConnectTimeoutMs)));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(1, (ReadTimeoutMs + 999) / 1000)));
    // The progress callback ends the hop at the deadline; the library's own
    // limit, a second later, is only the backstop.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(left.count()) + 1000L);

    // In-memory cookies for the client's lifetime. The engine is started
    // once: starting it again leaks in the library.
    if (AllowCookies && !FCookieEngineOn) {
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
        FCookieEngineOn = true;
    } else if (!AllowCookies && FCookieEngineOn) {
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");
    }

    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &TTransfer::OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &TTransfer::OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &TTransfer::OnXferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);

    struct TGuard {
        curl_slist* Headers = nullptr;
        curl_mime* Mime = nullptr;
        ~TGuard()
        {
            curl_slist_free_all(Headers);
            curl_mime_free(Mime);
        }
    } owned;
    if (t.Fields) {
        // A new body for every hop: a sent one cannot be sent again.
        owned.Mime = curl_mime_init(curl);
        for (const THTTPFormField& f : *t.Fields) {
            curl_mimepart* part = curl_mime_addpart(owned.Mime);
            curl_mime_name(part, f.Name.toUtf8().constData());
            curl_mime_data(part, f.Value.constData(), size_t(f.Value.size()));
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, owned.Mime);
        owned.Headers = curl_slist_append(nullptr, "Expect:"); // send the body at once
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, owned.Headers);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    }

    const CURLcode rc = curl_easy_perform(curl);
    // The buffer and the data pointers point into t and this frame.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    os::TlsPolicy::Release(curl);

    const QString where = ErrorUrl(t.Url);
    if (rc == CURLE_OK) {
        // A connection closed before the answer's headers ended is not an
        // answer, even though the library takes it as one without a body.
        if (!t.HeadersComplete)
            throw EHTTPError(EHTTPError::TKind::Connection,
                             QStringLiteral("Connection failed: the answer ended before its headers did (%1).").arg(where));
        return;
    }
    if (t.CallbackError)
        std::rethrow_exception(t.CallbackError);
    if (t.StoppedEarly && rc == CURLE_WRITE_ERROR)
        return; // the status and the start of the body are all that is needed
    if (t.BodyTooLarge)
        throw EHTTPError(EHTTPError::TKind::TooLarge,
                         QStringLiteral("The answer is larger than %1 bytes (%2).").arg(t.MaxBody).arg(where),
                         t.ResponseCode());
    if (t.HeadersTooLarge)
        throw EHTTPError(EHTTPError::TKind::TooLarge,
                         QStringLiteral("The answer's headers are larger than %1 bytes (%2).").arg(kMaxHeaderBytes).arg(where),
                         t.ResponseCode());
    if (t.TargetFailed)
        throw EHTTPError(EHTTPError::TKind::Target,
                         QStringLiteral("The download could not be written: %1 (%2).")
                             .arg(t.Target->errorString(), where));
    if (t.Stalled)
        throw EHTTPError(EHTTPError::TKind::Timeout,
                         QStringLiteral("Request timed out: no data for %1 ms (%2).").arg(t.StallMs).arg(where));
    if (t.DeadlinePassed || (rc == CURLE_OPERATION_TIMEDOUT && std::chrono::steady_clock::now() >= t.Deadline))
        throw EHTTPError(EHTTPError::TKind::Timeout, QStringLiteral("Request timed out: not finished within %1 ms (%2).")
                                                         .arg(TotalTimeoutMs).arg(where));
    if (t.Tls->ExtraCAFailed())
        throw EHTTPError(EHTTPError::TKind::Setup,
                         QStringLiteral("The CA file \"%1\" holds no usable certificate.").arg(t.ExtraCAFile));
    const EHTTPError::TKind kind = KindOfCurlCode(rc);
    if (kind == EHTTPError::TKind::Cancelled)
        throw EHTTPError(kind, QStringLiteral("Request cancelled (%1).").arg(where));
    QString detail = QString::fromUtf8(t.ErrorText).trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(rc));
    const QString prefix = IsNotHttp(rc) ? QStringLiteral("The server's answer is not HTTP") : PrefixOf(kind);
    throw EHTTPError(kind, QStringLiteral("%1: %2 (%3).").arg(prefix, Scrub(detail, t.Url), where));
}

// --- factory and helpers ----------------------------------------------------------

std::unique_ptr<THTTPClient> CreateHTTPClient()
{
    return std::make_unique<THTTPClient>();
}

void FreeHTTPClient(std::unique_ptr<THTTPClient>& client)
{
    client.reset();
}

QString HTTPDisplayUrl(const QString& url)
{
    const QString info = UserInfoOf(url);
    if (info.isEmpty())
        return url;
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    const qsizetype start = schemeEnd < 0 ? 0 : schemeEnd + 3;
    return url.left(start) + url.mid(start + info.size() + 1);
}

} // namespace kelvoro

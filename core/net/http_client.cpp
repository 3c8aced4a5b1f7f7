#include "core/net/http_client.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>

namespace kelvoro {

namespace {

constexpr qsizetype kMaxErrorBody = 64 * 1024;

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
    switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
        return EHTTPError::TKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return EHTTPError::TKind::Tls;
    case CURLE_ABORTED_BY_CALLBACK:
        return EHTTPError::TKind::Cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return EHTTPError::TKind::Setup;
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

    // per hop
    QByteArray Body;
    QByteArray ErrorBody;
    QString StatusLine;
    bool TargetFailed = false;
    bool CAFileFailed = false;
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
        TargetFailed = false;
        CAFileFailed = false;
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
            // Bodies of redirects and error answers never reach the caller's target.
            const qsizetype room = kMaxErrorBody - t->ErrorBody.size();
            if (room > 0)
                t->ErrorBody.append(data, std::min<qsizetype>(room, qsizetype(n)));
            return n;
        }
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

    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<TTransfer*>(user);
        const size_t n = size * count;
        if (n > 5 && std::memcmp(data, "HTTP/", 5) == 0)
            t->StatusLine = QString::fromLatin1(data, qsizetype(n)).trimmed();
        return n;
    }

    static int OnXferInfo(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow)
    {
        auto* t = static_cast<TTransfer*>(user);
        if (t->Client->Cancelled())
            return 1;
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

    static CURLcode OnSslContext(CURL*, void* sslctx, void* user)
    {
        auto* t = static_cast<TTransfer*>(user);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
        const QByteArray path = QFile::encodeName(t->ExtraCAFile);
        if (!store || X509_STORE_load_file(store, path.constData()) != 1) {
            ERR_clear_error();
            t->CAFileFailed = true;
            return CURLE_SSL_CACERT_BADFILE;
        }
        return CURLE_OK;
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
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (IsFollowedRedirect(code) && location && *location) {
            const QString next = QString::fromUtf8(location);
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

    // Reset keeps live connections and cookies; every option is set anew.
    curl_easy_reset(curl);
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

    // TLS: verified peer and host name, TLS 1.2 or later.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_DEFAULT));
    if (!t.ExtraCAFile.isEmpty()) {
        // Added to the system store of each new TLS context; the store is not
        // cached so the extra certificates never outlive the setting.
#if LIBCURL_VERSION_NUM >= 0x075700
        curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
#endif
        if (curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &TTransfer::OnSslContext) != CURLE_OK)
            throw EHTTPError(EHTTPError::TKind::Setup,
                             QStringLiteral("This TLS library does not accept an extra CA file."));
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &t);
    }

    // Time-outs: connect (with the TLS handshake), then a stall of the transfer.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(std::max(1, ConnectTimeoutMs)));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(1, (ReadTimeoutMs + 999) / 1000)));

    if (AllowCookies)
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    else
        curl_easy_setopt(curl, CURLOPT_COOKIELIST, "ALL");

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
    }

    const CURLcode rc = curl_easy_perform(curl);
    // The buffer and the data pointers point into t and this frame.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
    if (rc == CURLE_OK)
        return;

    if (t.CallbackError)
        std::rethrow_exception(t.CallbackError);
    const QString where = ErrorUrl(t.Url);
    if (t.TargetFailed)
        throw EHTTPError(EHTTPError::TKind::Target,
                         QStringLiteral("The download could not be written: %1 (%2).")
                             .arg(t.Target->errorString(), where));
    if (t.Stalled)
        throw EHTTPError(EHTTPError::TKind::Timeout,
                         QStringLiteral("Request timed out: no data for %1 ms (%2).").arg(t.StallMs).arg(where));
    if (t.CAFileFailed)
        throw EHTTPError(EHTTPError::TKind::Setup,
                         QStringLiteral("The CA file \"%1\" holds no usable certificate.").arg(t.ExtraCAFile));
    const EHTTPError::TKind kind = KindOfCurlCode(rc);
    if (kind == EHTTPError::TKind::Cancelled)
        throw EHTTPError(kind, QStringLiteral("Request cancelled (%1).").arg(where));
    QString detail = QString::fromUtf8(t.ErrorText).trimmed();
    if (detail.isEmpty())
        detail = QString::fromUtf8(curl_easy_strerror(rc));
    throw EHTTPError(kind, QStringLiteral("%1: %2 (%3).").arg(PrefixOf(kind), Scrub(detail, t.Url), where));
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

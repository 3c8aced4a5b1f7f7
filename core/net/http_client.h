#pragma once
// The program's one HTTP(S) client, over libcurl.
//
// Every request of the program (stream artwork and podcast feeds, the web
// e-mail service, the update check, the setup download) goes through a client
// made by CreateHTTPClient, so they all share the same TLS policy, time-outs,
// redirect handling and user agent:
//   - certificates and host names are verified against the system store
//     (plus an optional extra CA file, used by the tests), TLS 1.2 or later;
//   - 25 s to connect (TLS handshake included), 25 s without a single byte
//     arriving before a transfer counts as stalled, and a deadline for the
//     whole request, redirects included (2 minutes unless the caller sets one);
//   - a cap on the body of the final answer (16 MiB unless the caller sets
//     one), whether it is kept in memory or written to a device; the bodies
//     of redirects and error answers are read up to 64 KiB and no further;
//   - redirects followed up to RedirectMaximum hops, only to http and https,
//     and never from https to http when ForbidHttpsToHttp is set;
//   - the fixed user agent kHTTPUserAgent.
//
// A client belongs to one thread at a time. Only Cancel() may be called from
// another thread. Every failure (connection, TLS, time-out, a final status
// outside 2xx, an answer cut off or too large, a cancel, a target that cannot
// be written) raises EHTTPError;
// its message never carries the URL's user name, password or query.
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kelvoro {

// The user agent every client sends unless its caller sets another one.
inline constexpr const char* kHTTPUserAgent =
    "Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";

// The error of a request.
class EHTTPError : public std::runtime_error {
public:
    enum class TKind {
        Connection, // name resolution, refused or dropped connection, an answer
                    // cut off or not HTTP at all
        Tls,        // handshake failed, certificate or host name not trusted
        Timeout,    // connect or stall time-out, or the request's deadline passed
        HttpStatus, // the final answer's status was not 2xx
        Redirect,   // too many hops, a refused scheme or an https→http downgrade
        Cancelled,  // Cancel() or the progress callback stopped the transfer
        Target,     // the body could not be written to the caller's device
        Setup,      // the request could not be prepared (bad URL, bad CA file)
        TooLarge    // the answer's body or headers exceed what the client takes
    };

    EHTTPError(TKind kind, const QString& message, long httpStatus = 0,
               QByteArray errorBody = {});

    TKind Kind() const { return FKind; }
    // The HTTP status of the final answer (0 when none was received).
    long HttpStatus() const { return FHttpStatus; }
    // The body of an error answer (at most 64 KiB of it).
    const QByteArray& ErrorBody() const { return FErrorBody; }
    QString Message() const { return QString::fromUtf8(what()); }

private:
    TKind FKind;
    long FHttpStatus;
    QByteArray FErrorBody;
};

// One text field of a multipart/form-data body.
struct THTTPFormField {
    QString Name;
    QByteArray Value;

    THTTPFormField(const QString& name, const QByteArray& value) : Name(name), Value(value) {}
    THTTPFormField(const QString& name, const QString& value) : Name(name), Value(value.toUtf8()) {}
    THTTPFormField(const QString& name, const char* value) : Name(name), Value(value) {}
};

struct THTTPResponse {
    long Status = 0;         // the final answer's status (2xx)
    QByteArray Body;         // empty when the body went to a device
    QString ContentType;     // the final answer's Content-Type header
    QString EffectiveUrl;    // the address that gave the final answer, without user name and password

    // The body as text, decoded with the Content-Type's charset (UTF-8 when
    // none is given or it is unknown).
    QString Text() const;
};

class THTTPClient {
public:
    THTTPClient();
    ~THTTPClient();
    THTTPClient(const THTTPClient&) = delete;
    THTTPClient& operator=(const THTTPClient&) = delete;

    // --- settings, read at the start of every request ---
    QString UserAgent = QString::fromLatin1(kHTTPUserAgent);
    int ConnectTimeoutMs = 25000; // connect plus TLS handshake
    // Once connected, a transfer in which no byte moves for this long fails
    // (checked about once a second).
    int ReadTimeoutMs = 25000;
    // The whole request, every redirect included, fails once this much time
    // has passed.
    int TotalTimeoutMs = 120000;
    // The largest body of a final answer the request takes (in memory or
    // into the device); a longer one fails with TKind::TooLarge as soon as it
    // is announced or has arrived.
    qint64 MaxBodySize = 16 * 1024 * 1024;
    int RedirectMaximum = 15;
    bool AllowCookies = true;     // in-memory cookies, kept for the client's lifetime
    // Refuses a redirect from an https address to an http one (the update
    // check and the setup download set it).
    bool ForbidHttpsToHttp = false;
    // A PEM file of CA certificates trusted in addition to the system store.
    QString ExtraCAFile;
    // Called on the requesting thread while the body of the final answer
    // arrives: bytes received so far and the announced total (-1 when the
    // server gave none). Returning false cancels the request.
    std::function<bool(qint64 received, qint64 total)> OnProgress;

    // --- requests ---
    // GET; the body is kept in memory.
    THTTPResponse Get(const QString& url);
    // GET; the body of the final answer is written to target, which must be
    // open for writing. What was written stays there when the request fails.
    THTTPResponse Get(const QString& url, QIODevice& target);
    // POST of a multipart/form-data body made of the fields, in their order.
    THTTPResponse Post(const QString& url, const QList<THTTPFormField>& fields);

    // Aborts the request in progress and every later request of this client.
    // Safe to call from any thread.
    void Cancel() { FCancelled.store(true); }
    bool Cancelled() const { return FCancelled.load(); }

private:
    struct TTransfer;
    THTTPResponse Perform(const QString& url, const QList<THTTPFormField>* fields, QIODevice* target);
    void PerformHop(TTransfer& t);

    void* FCurl = nullptr; // CURL*
    bool FCookieEngineOn = false;
    std::atomic<bool> FCancelled{false};
};

// A new client with the settings above. No network activity.
std::unique_ptr<THTTPClient> CreateHTTPClient();
// Frees the client (nothing when it is already gone).
void FreeHTTPClient(std::unique_ptr<THTTPClient>& client);

// The URL without its user name and password, for showing and logging.
QString HTTPDisplayUrl(const QString& url);

} // namespace kelvoro

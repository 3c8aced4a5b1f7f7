/*
 * Keeps one process-wide set of update addresses, filled from the build's values on first use;
 * readers get a copy, so a later replacement does not alter a set already in use.
 */
#include "ui/update/update_servers.h"

#include "core/net/http_client.h"
#include "ui/dialogs/web_site.h"

#include <QUrl>

#include <mutex>

namespace kelvoro {

namespace {

std::mutex g_lock;

// The caller must hold g_lock for as long as it uses the returned reference.
TUpdateServers& Current()
{
    static TUpdateServers servers = BuiltInUpdateServers();
    return servers;
}

} // namespace

QString TUpdateServers::WebSiteName() const
{
    const QUrl url(WebSite);
    // Text without a scheme parses as a path with no host, so it is returned unchanged.
    return url.host().isEmpty() ? WebSite : url.host();
}

TUpdateServers BuiltInUpdateServers()
{
    TUpdateServers s;
    s.CheckUrl = QStringLiteral("https://" KELVORO_UPDATE_HOST "/script/checkupdate3.php");
    s.DownloadBase = QStringLiteral("https://" KELVORO_DOWNLOAD_HOST "/");
    s.WebSite = WebSiteUrl();
    s.NewsUrl = WebPageUrl(QStringLiteral("enu/newsarchive.htm"));
    return s;
}

TUpdateServers UpdateServers()
{
    std::lock_guard<std::mutex> g(g_lock);
    // The copy is made before the guard releases the lock.
    return Current();
}

void SetUpdateServers(const TUpdateServers& servers)
{
    std::lock_guard<std::mutex> g(g_lock);
    Current() = servers;
}

std::unique_ptr<THTTPClient> CreateUpdateHTTPClient(const TUpdateServers& servers)
{
    auto client = CreateHTTPClient();
    client->ForbidHttpsToHttp = true;
    client->ExtraCAFile = servers.ExtraCAFile;
    client->ConnectTimeoutMs = servers.TimeoutMs;
    client->ReadTimeoutMs = servers.TimeoutMs;
    return client;
}

} // namespace kelvoro

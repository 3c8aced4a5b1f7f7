#pragma once
// TUpdateServers: the addresses the update check, the setup download and
// their messages use, kept in one place. The build sets the hosts
// (KELVORO_UPDATE_HOST, KELVORO_DOWNLOAD_HOST; the web site is the program's,
// ui/dialogs/web_site.h); tests point them at a local server.
#include <QString>

#include <memory>

namespace kelvoro {

class THTTPClient;

struct TUpdateServers {
    // The update-check endpoint: "https://<update host>/script/checkupdate3.php".
    QString CheckUrl;
    // Where setups are downloaded from, ending with "/": a setup is
    // DownloadBase + "<stem>_setup_64", its signature the same + ".sig".
    QString DownloadBase;
    // The web site's home page, ending with "/".
    QString WebSite;
    // The news page: WebSite + "enu/newsarchive.htm".
    QString NewsUrl;
    // A PEM file of CA certificates trusted besides the system store (tests).
    QString ExtraCAFile;
    // Connect and stall time-outs of every request (tests shorten them).
    int TimeoutMs = 25000;

    // The web site as shown in texts: its host without scheme and slashes.
    QString WebSiteName() const;
};

// The addresses in force. Any thread.
TUpdateServers UpdateServers();
// Replaces them (tests); SetUpdateServers(BuiltInUpdateServers()) restores
// the build's. Any thread.
void SetUpdateServers(const TUpdateServers& servers);
TUpdateServers BuiltInUpdateServers();

// A client for the update path: the program's HTTP client that never follows
// a redirect from https to http, with the time-outs and the extra CA file of
// servers. Any thread.
std::unique_ptr<THTTPClient> CreateUpdateHTTPClient(const TUpdateServers& servers);

} // namespace kelvoro

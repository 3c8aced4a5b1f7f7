#pragma once
// The program's web site and support address, shown in the About window and
// opened from the Help menu. The build sets them (KELVORO_WEB_SITE,
// KELVORO_SUPPORT_EMAIL); the defaults lie in a reserved example domain so
// that an unconfigured build never sends a user to somebody else's site.
#include <QString>

namespace kelvoro {

// The site's home page, ending with "/".
QString WebSiteUrl();
// A page of the site: WebSiteUrl() + path without its leading "/".
QString WebPageUrl(const QString& path);
QString SupportEmail();

} // namespace kelvoro

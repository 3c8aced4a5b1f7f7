/*
 * Builds page addresses from the build's settings, adding the site's closing slash when it is
 * missing and dropping each leading slash of a path.
 */
#include "ui/dialogs/web_site.h"

namespace kelvoro {

QString WebSiteUrl()
{
    QString url = QStringLiteral(KELVORO_WEB_SITE);
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

QString WebPageUrl(const QString& path)
{
    QString p = path;
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    return WebSiteUrl() + p;
}

QString SupportEmail()
{
    return QStringLiteral(KELVORO_SUPPORT_EMAIL);
}

} // namespace kelvoro

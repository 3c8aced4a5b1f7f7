#pragma once
// UrlCatcher: collects the addresses the desktop would open, for tests that
// register it with QDesktopServices::setUrlHandler(scheme, &catcher, "open").
#include <QList>
#include <QObject>
#include <QUrl>

namespace kelvoro::test {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

} // namespace kelvoro::test

// Kelvoro: the broadcast logger's main program.
#include "core/log/log_route.h"
#include "core/threads/main_thread.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvoro"));
    kelvoro::InstallLogRoute();
    QMainWindow window;
    window.setObjectName(QStringLiteral("TMainForm"));
    window.setWindowTitle(QStringLiteral("Kelvoro"));
    auto* label = new QLabel(QStringLiteral("Kelvoro"), &window);
    label->setAlignment(Qt::AlignCenter);
    window.setCentralWidget(label);
    window.resize(640, 420);
    window.show();
    const int rc = app.exec();
    kelvoro::ReleaseMainThreadQueue();
    return rc;
}

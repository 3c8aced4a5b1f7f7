// Kelvoro_guard: the watchdog program that keeps Kelvoro running.
#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kelvoro_guard"));
    return 0;
}

// The least a Qt program's main thread costs for what Kelvoro's window does,
// measured by main_thread_bench beside the real program: a window with a
// meter-sized control whose two columns are painted afresh on every tick
// (a meter moving on every reading), or no window and a timer alone (a
// program woken once a second, as with its window hidden in the tray).
// It runs on the platform its environment names (offscreen in the bench)
// until it is ended by a signal (the bench reads its CPU time first).
//
// Usage: qt_tick_floor <interval ms> <paint: 0 or 1>
#include <QApplication>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace {

// Two columns of a level meter, their fill changing on every tick.
class TColumns : public QWidget {
public:
    using QWidget::QWidget;
    void Tick()
    {
        ++FTick;
        repaint(QRegion(5, 5, 8, 164) + QRegion(29, 5, 8, 164));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int h = 8 * (FTick % 20);
        p.fillRect(rect(), Qt::black);
        p.fillRect(QRect(5, 169 - h, 8, h), Qt::green);
        p.fillRect(QRect(29, 169 - h, 8, h), Qt::green);
    }

private:
    int FTick = 0;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int interval = argc > 1 ? std::max(1, atoi(argv[1])) : 80;
    const bool paint = argc > 2 && atoi(argv[2]) != 0;
    QWidget window;
    TColumns* columns = nullptr;
    if (paint) {
        window.resize(400, 300);
        columns = new TColumns(&window);
        columns->setAttribute(Qt::WA_OpaquePaintEvent);
        columns->setGeometry(0, 0, 42, 174);
        window.show();
    }
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [columns] {
        if (columns)
            columns->Tick();
    });
    timer.start(interval);
    return app.exec();
}

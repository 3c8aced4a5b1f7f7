#pragma once
// Counts the paint events a widget receives: install it as the widget's event
// filter.
#include <QEvent>
#include <QObject>

namespace kelvoro::test {

class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace kelvoro::test

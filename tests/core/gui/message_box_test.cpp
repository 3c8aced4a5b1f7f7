/*
 * Checks the message box call on both kinds of thread: on the main thread it blocks until a button
 * is chosen, on a worker it only queues the box. As the blocking call stops the test itself, a
 * timer set up beforehand finds the open box and clicks for the user.
 */
#include "core/base/message_box.h"
#include "core/gui/window_utils.h"
#include "tests/support/test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace kelvoro;
using kelvoro::test::WaitUntil;

namespace {

// Only visible boxes count, since one already closed may still be among the top-level widgets.
QMessageBox* OpenBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Clicks the given button of the next box that opens.
void ClickWhenShown(QMessageBox::StandardButton which, QString* seenText = nullptr, QString* seenTitle = nullptr,
                    int* seenWidth = nullptr)
{
    // The timer lives on the heap because this function returns before any box opens. The lambda
    // copies the pointers, so the caller's variables must last until the click.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [=] {
        if (QMessageBox* box = OpenBox()) {
            if (seenText)
                *seenText = box->text();
            if (seenTitle)
                *seenTitle = box->windowTitle();
            if (seenWidth)
                *seenWidth = box->width();
            // The timer is stopped before the click, so it cannot fire again and answer a later
            // box. deleteLater() is needed because this code runs inside the timer's own signal.
            timer->stop();
            timer->deleteLater();
            box->button(which)->click();
        }
    });
    timer->start(10);
}

} // namespace

TEST(MyMessageBox, OnTheMainThreadReturnsTheButtonChosen)
{
    struct Case {
        int flags;
        QMessageBox::StandardButton click;
        int expected;
    };
    const Case cases[] = {
        {MB_ICONERROR, QMessageBox::Ok, IDOK},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::Yes, IDYES},
        {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO},
        {MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Cancel, IDCANCEL},
    };
    for (const Case& c : cases) {
        QString text, title;
        // Must come before MyMessageBox, which does not return until something clicks.
        ClickWhenShown(c.click, &text, &title);
        EXPECT_EQ(MyMessageBox(QStringLiteral("<b>Disk</b> full"), QStringLiteral("Error"), c.flags), c.expected)
            << "flags " << c.flags;
        EXPECT_EQ(text, QStringLiteral("<b>Disk</b> full"));
        EXPECT_EQ(title, QStringLiteral("Error"));
    }
}

TEST(MyMessageBox, AShortQuestionLeavesItsTitleBarRoomForTheCaption)
{
    int width = 0;
    ClickWhenShown(QMessageBox::No, nullptr, nullptr, &width);
    EXPECT_EQ(MyMessageBox(QStringLiteral("Are you sure?"), QStringLiteral("Close Kelvoro"), MB_YESNO | MB_ICONQUESTION),
              IDNO);
    // An unshown widget with the same caption gives the width the title bar needs. The short
    // question alone would leave the box narrower.
    QWidget titled;
    titled.setWindowTitle(QStringLiteral("Close Kelvoro"));
    EXPECT_GE(width, TitleBarWidth(&titled));
}

TEST(MyMessageBox, FromAWorkerReturnsAtOnceAndTheBoxAppearsLater)
{
    int result = 0;
    // The main thread sits in join() and handles no events, so a worker that waited for the box
    // would hang here for ever.
    std::thread([&] { result = MyMessageBox(QStringLiteral("Encoder stopped"), QStringLiteral("Error"), MB_ICONERROR); })
        .join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(OpenBox(), nullptr) << "nothing is shown before the main thread runs its queue";

    QString text;
    ClickWhenShown(QMessageBox::Ok, &text);
    // The queued box and the timer both need the main thread's event loop, which gets its turn
    // during this wait.
    EXPECT_TRUE(WaitUntil([&] { return text == QStringLiteral("Encoder stopped"); }));
}

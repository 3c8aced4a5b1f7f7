// Windows under a real window manager (openbox, which this program starts)
// on a virtual X server of 1280 x 800 (see CMakeLists.txt): the main window
// keeps its place from one start to the next, and the scheduler opened over
// a main window at the screen's edge stays on the screen.
#include "tests/support/test_support.h"
#include "ui/dialogs/scheduler_dialog.h"
#include "ui/main_window/placement.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace kelvoro;
using kelvoro::test::WaitUntil;

namespace {

xcb_connection_t* Connection()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// True once a window manager announces itself on the root window.
bool WindowManagerRunning()
{
    xcb_connection_t* c = Connection();
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!atom)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool running = reply && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    std::free(atom);
    return running;
}

// Shown and framed by the window manager, its geometry settled (the same
// for a fifth of a second).
::testing::AssertionResult Framed(QWidget* w, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QRect last;
    int same = 0;
    const bool framed = WaitUntil(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const QRect now = w->frameGeometry();
            same = now == last ? same + 1 : 0;
            last = now;
            return w->isVisible() && now != w->geometry() && same >= 10;
        },
        timeout);
    if (framed)
        return ::testing::AssertionSuccess();
    const QRect g = w->geometry();
    return ::testing::AssertionFailure() << "not framed: client " << g.x() << "," << g.y() << " " << g.width() << "x"
                                         << g.height() << ", frame " << last.x() << "," << last.y() << " "
                                         << last.width() << "x" << last.height();
}

class WindowManager : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("xcb"));
        process.start(QStringLiteral("openbox"), {});
        ASSERT_TRUE(process.waitForStarted(10000)) << "openbox (scripts/install-deps) does not start";
        ASSERT_TRUE(WaitUntil([] { return WindowManagerRunning(); }, std::chrono::seconds(10)));
        // A window mapped while the window manager still starts may stay
        // unmanaged: the tests begin once one is framed.
        QWidget probe;
        probe.resize(200, 100);
        bool framed = false;
        for (int attempt = 0; attempt < 5 && !framed; ++attempt) {
            probe.show();
            framed = Framed(&probe, std::chrono::seconds(2));
            probe.hide();
        }
        ASSERT_TRUE(framed) << "openbox frames no window";
    }
    void TearDown() override
    {
        process.terminate();
        process.waitForFinished(5000);
    }
    QProcess process;
};

// Before the first test, inside the test program's QApplication.
::testing::Environment* const windowManager = ::testing::AddGlobalTestEnvironment(new WindowManager);

TEST(WindowManagerX11, TheMainWindowOpensWhereItClosedStartAfterStart)
{
    TStoredPlacement stored {0, 300, 200, 534, 235};
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE(start);
        // As the main window does it: placed by its set-up right after it
        // was shown, before the window manager framed it.
        QMainWindow window;
        window.setMinimumSize(450, 230);
        window.show();
        QCoreApplication::processEvents();
        RestorePlacement(&window, stored);
        ASSERT_TRUE(Framed(&window));
        const TStoredPlacement saved = SavePlacement(&window, stored);
        EXPECT_EQ(saved.X, 300);
        EXPECT_EQ(saved.Y, 200);
        EXPECT_EQ(saved.W2, 534);
        EXPECT_EQ(saved.H2, 235);
        stored = saved;
    }
}

TEST(WindowManagerX11, TheSchedulerOverAMainWindowAtTheBottomStaysOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(area.size(), QSize(1280, 800));
    QMainWindow main;
    main.setGeometry(700, 560, 534, 235);
    main.show();
    ASSERT_TRUE(Framed(&main));
    ShowSchedulerDialog(&main);
    TSchedulerFrm* scheduler = SchedulerFrm();
    ASSERT_NE(scheduler, nullptr);
    ASSERT_TRUE(Framed(scheduler));
    EXPECT_TRUE(area.contains(scheduler->frameGeometry())) << scheduler->frameGeometry().y() << "+"
                                                            << scheduler->frameGeometry().height();
    delete scheduler;
}

} // namespace

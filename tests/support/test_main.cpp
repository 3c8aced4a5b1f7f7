// Test main for every test program: GoogleTest inside a QApplication on Qt's
// offscreen platform, so code that needs widgets, timers or the event loop runs
// without a display.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QApplication>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

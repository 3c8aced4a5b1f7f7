// Test main of the test programs below the window layer: GoogleTest inside a
// QCoreApplication, so timers, the event loop and main-thread calls work, and
// nothing links widgets.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

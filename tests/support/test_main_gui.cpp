// Test main of the test programs that work with windows: GoogleTest inside a
// QApplication on Qt's offscreen platform, with real message boxes.
#include "core/gui/message_box_widget.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    ::testing::InitGoogleMock(&argc, argv);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    kelvoro::InstallWidgetMessageBox();
    return RUN_ALL_TESTS();
}

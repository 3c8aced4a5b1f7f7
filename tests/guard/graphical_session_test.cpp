/*
 * A GraphicalSession is read from the environment once and then asked again whether it is still
 * alive, so these tests change the display server or the runtime folder between the two steps. The
 * fixture gives each test a runtime folder of its own and clears the display variables, which
 * keeps the desktop the tests run on out of the result.
 */
#include "guard/graphical_session.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>

using namespace kelvoro;
using namespace kelvoro::guard;
using test::ScopedEnv;

namespace {

class Session : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(base_.isValid()); }
    std::string Runtime() const { return base_.path().toStdString(); }

    // Declared first because runtime_ is initialised from its path; in reverse order, the
    // variables are restored before the folder is removed.
    QTemporaryDir base_;
    ScopedEnv runtime_{"XDG_RUNTIME_DIR", base_.path().toStdString()};
    ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
    ScopedEnv x11_{"DISPLAY", std::nullopt};
    ScopedEnv platform_{"QT_QPA_PLATFORM", std::nullopt};
};

TEST_F(Session, EndsWhenItsDisplayStopsAcceptingConnections)
{
    // The number lies between 40000 and 59999 and depends on the process, which keeps parallel
    // runs apart: process 25000 gets display 45000 and a socket name ending in X45000.
    const std::string x11 = std::to_string(40000 + ::getpid() % 20000);
    struct Case {
        const char* name;
        const char* variable;
        std::string value;
        std::string socket;
    };
    const Case cases[] = {
        {"Wayland, named in the runtime folder", "WAYLAND_DISPLAY", "wayland-kv", Runtime() + "/wayland-kv"},
        {"Wayland, by an absolute path", "WAYLAND_DISPLAY", Runtime() + "/abs-wl", Runtime() + "/abs-wl"},
        {"X11 with a screen number", "DISPLAY", ":" + x11 + ".0", "@/tmp/.X11-unix/X" + x11},
        {"X11 on unix:n", "DISPLAY", "unix:" + x11, "@/tmp/.X11-unix/X" + x11},
    };
    for (const Case& c : cases) {
        ScopedEnv display(c.variable, c.value);
        test::LocalListener server(c.socket);
        ASSERT_TRUE(server.Listening()) << c.name;
        // Must be read while the server listens, since a display that was absent at the start
        // never counts as ended.
        const GraphicalSession session = GraphicalSession::FromEnvironment();
        EXPECT_TRUE(session.HasDisplay()) << c.name;
        EXPECT_TRUE(session.Alive()) << c.name;
        EXPECT_TRUE(CanShowWindows(session)) << c.name;
        {
            // The session still has its live display here; the offscreen platform alone must rule
            // out windows.
            ScopedEnv offscreen("QT_QPA_PLATFORM", std::string("offscreen"));
            EXPECT_FALSE(CanShowWindows(session)) << c.name;
        }
        server.Stop();
        EXPECT_FALSE(session.Alive()) << c.name;
    }
}

TEST_F(Session, EndsWhenTheUsersRuntimeFolderIsRemoved)
{
    // With no display set, the runtime folder is the only sign left to judge by.
    const GraphicalSession session = GraphicalSession::FromEnvironment();
    EXPECT_FALSE(session.HasDisplay());
    EXPECT_TRUE(session.Alive());
    ASSERT_TRUE(QDir(base_.path()).removeRecursively());
    EXPECT_FALSE(session.Alive());
}

TEST_F(Session, WhatCannotBeJudgedNeverCountsAsEnded)
{
    // Hides the fixture's folder, so that neither a folder nor a usable display can show an end.
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", std::nullopt);
    struct Case {
        const char* name;
        const char* variable;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"no display at all", "DISPLAY", std::nullopt},
        {"a remote X11 display", "DISPLAY", std::string("studio-pc:0")},
        {"a display that was not there at start", "WAYLAND_DISPLAY", Runtime() + "/no-such-display"},
        {"a display name that is not one", "DISPLAY", std::string(":abc")},
    };
    for (const Case& c : cases) {
        ScopedEnv display(c.variable, c.value);
        const GraphicalSession session = GraphicalSession::FromEnvironment();
        EXPECT_FALSE(session.HasDisplay()) << c.name;
        EXPECT_TRUE(session.Alive()) << c.name;
        EXPECT_FALSE(CanShowWindows(session)) << c.name;
    }
}

} // namespace

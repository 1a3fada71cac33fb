#include <QCoreApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

// Every suite runs inside a Qt core application so that the waits and the
// timers of the core have an event loop to work with. No test plays sound,
// opens a window or touches the user's autostart folder.
int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("XDG_CONFIG_HOME", (std::string(VISTREL_BINARY_DIR) + "/test-config").c_str(), 1);
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

#include <QCoreApplication>
#include <gtest/gtest.h>

// Every suite runs inside a Qt core application so that the waits and the
// timers of the core have an event loop to work with.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

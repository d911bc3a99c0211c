#include "app/QtTranslations.h"

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char* argv[]) {
    // Widget tests never need a display; test discovery runs this binary without the
    // environment the test runs get.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#ifdef ZR_TEST_FONT_DIR // under Wine: the host's fonts (see CMakeLists.txt)
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR")) {
        qputenv("QT_QPA_FONTDIR", ZR_TEST_FONT_DIR);
    }
#endif
    QApplication app(argc, argv);
    // As in the program: closing a box must never end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    // As in the program: Qt's own menus and boxes in French.
    zr::LoadQtTranslations();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

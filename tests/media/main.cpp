// Media tests need a Qt event loop: the devices deliver their events on the
// GUI thread, and tests wait for them with a bounded QEventLoop.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

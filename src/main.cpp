// Start-up: GStreamer, the application, the program's parts, the event loop.

#include <gst/gst.h>

#include <QApplication>

#include <csignal>
#include <memory>

#include "app/sonavik_app.h"
#include "media/cd_device.h"
#include "media/gst_song_device.h"
#include "ui/error_report.h"

int main(int argc, char** argv) {
    // A file-size limit must fail the history log's write (reported), not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The command line belongs to the program (its first argument names a
    // playlist), so GStreamer does not look at it.
    gst_init(nullptr, nullptr);
    QApplication app(argc, argv);
    // Not applicationDisplayName: Qt would append it to every window title.
    QApplication::setApplicationName(sonavik::kAppTitle);
    QApplication::setOrganizationName(sonavik::kAppTitle);
    QApplication::setQuitOnLastWindowClosed(false);

    sonavik::PlayerDevices devices;
    devices.song = std::make_unique<sonavik::GstSongDevice>();
    devices.cd = std::make_unique<sonavik::GstCdDevice>();
    sonavik::SonavikApp sonavik(std::move(devices));
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    sonavik.start(arguments);

    return QApplication::exec();
}

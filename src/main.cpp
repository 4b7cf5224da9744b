// Start-up: GStreamer, the application, the program's parts, the event loop.

#include <gst/gst.h>

#include <QApplication>

#include <algorithm>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "app/sonavik_app.h"
#include "core/user_folders.h"
#include "media/cd_device.h"
#include "media/gst_song_device.h"
#include "remote/desktop_names.h"
#include "ui/error_report.h"

int main(int argc, char** argv) {
    // Before anything writes a file (GStreamer's registry, the history log):
    // a file-size limit must fail the write, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    // The command line belongs to the program (its first argument names a
    // playlist), so GStreamer does not look at it.
    gst_init(nullptr, nullptr);
    QApplication app(argc, argv);
    // Not applicationDisplayName: Qt would append it to every window title.
    QApplication::setApplicationName(sonavik::kAppTitle);
    QApplication::setOrganizationName(sonavik::kAppTitle);
    // The desktop matches the windows to sonavik.desktop (and its icon) by this name.
    QGuiApplication::setDesktopFileName(sonavik::kDesktopEntryName);
    QApplication::setQuitOnLastWindowClosed(false);

    sonavik::PlayerDevices devices;
    devices.song = std::make_unique<sonavik::GstSongDevice>();
    devices.cd = std::make_unique<sonavik::GstCdDevice>();
    sonavik::SonavikApp sonavik(std::move(devices));
    // The bytes as given (Qt has taken out its own options): a name that is
    // not UTF-8 would not survive a trip through QString.
    sonavik.start(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                  sonavik::stateFolder());

    return QApplication::exec();
}

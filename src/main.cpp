// Start-up: the player window first (it is the main window and must exist
// before the overview window loads a playlist), then the overview window.

#include <gst/gst.h>

#include <QApplication>

#include <csignal>
#include <memory>

#include "media/cd_device.h"
#include "media/gst_song_device.h"
#include "ui/error_report.h"
#include "ui/list_keeping.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

int main(int argc, char** argv) {
    // The command line belongs to the program (its first argument names a
    // playlist), so GStreamer does not look at it.
    gst_init(nullptr, nullptr);
    // A file-size limit must fail the history log's write (reported), not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication app(argc, argv);
    // Not applicationDisplayName: Qt would append it to every window title.
    QApplication::setApplicationName(sonavik::kAppTitle);
    QApplication::setQuitOnLastWindowClosed(false);

    sonavik::PlayerDevices devices;
    devices.song = std::make_unique<sonavik::GstSongDevice>();
    devices.cd = std::make_unique<sonavik::GstCdDevice>();
    sonavik::TForm2 player(std::move(devices));
    sonavik::Guarded([&] { player.FormCreate(); });
    player.show();

    sonavik::TForm1 overview(player);
    player.setOverview(&overview);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    sonavik::Guarded([&] { overview.FormCreate(arguments); });
    // The lists of the last run come back, and are kept from now on.
    sonavik::Guarded([&] { sonavik::restoreKeptLists(overview, player, !arguments.isEmpty()); });
    sonavik::Guarded([&] { sonavik::keepLists(overview, player); });
    overview.show();

    return QApplication::exec();
}

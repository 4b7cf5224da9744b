// Start-up: the player window first (it is the main window and must exist
// before the overview window loads a playlist), then the overview window.

#include <QApplication>

#include "ui/error_report.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Not applicationDisplayName: Qt would append it to every window title.
    QApplication::setApplicationName(sonavik::kAppTitle);
    QApplication::setQuitOnLastWindowClosed(false);

    sonavik::TForm2 player(sonavik::PlayerDevices{});
    sonavik::Guarded([&] { player.FormCreate(); });
    player.show();

    sonavik::TForm1 overview(player);
    player.setOverview(&overview);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    sonavik::Guarded([&] { overview.FormCreate(arguments); });
    overview.show();

    return QApplication::exec();
}

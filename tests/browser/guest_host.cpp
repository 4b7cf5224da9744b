// The program for the browser test: its windows, its engine playing through
// GStreamer (SONAVIK_AUDIO_SINK) and its guests' service, started as the
// host would start them, and a line protocol on standard input so that the
// test reads what the player window shows:
//   queue  → "QUEUE" and the titles in the queue's list, as a JSON array
//   now    → "NOW" and the title label, as a JSON array of one string
//   quit   → ends the program
// Usage: guest_host playlist.m3u. At start it loads the playlist into the
// overview list, drags its first song onto the queue, presses Play, ticks
// "Gästewünsche erlauben" and prints "URL" and the page's address.
#include <gst/gst.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QLabel>
#include <QSocketNotifier>
#include <QToolButton>

#include <cstdio>
#include <memory>

#include "app/sonavik_app.h"
#include "core/entry.h"
#include "media/gst_song_device.h"
#include "ui/error_report.h"
#include "ui/media_buttons.h"

namespace {

void reply(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString title(const std::string& entry) {
    return QString::fromStdString(sonavik::EntryTitle(entry));
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(nullptr, nullptr);
    QApplication app(argc, argv);
    QApplication::setApplicationName(sonavik::kAppTitle);
    QApplication::setOrganizationName(sonavik::kAppTitle);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc != 2) {
        std::fputs("usage: guest_host playlist.m3u\n", stderr);
        return 2;
    }

    sonavik::PlayerDevices devices;
    devices.song = std::make_unique<sonavik::GstSongDevice>();
    sonavik::SonavikApp program(std::move(devices));
    program.start(std::vector<std::string>{argv[1]});
    program.engine().lineUpFromPool(0);
    program.player().MediaPlayer1->button(sonavik::MediaButton::Play)->click();
    program.overview().Gstewnscheerlauben1->trigger();
    if (!program.guests().isRunning()) {
        std::fputs("the guests' service did not start\n", stderr);
        return 1;
    }
    reply("URL " + program.guests().url().toUtf8());

    QByteArray input;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            QApplication::quit();
            return;
        }
        input.append(chunk, got);
        for (qsizetype end = input.indexOf('\n'); end >= 0; end = input.indexOf('\n')) {
            const QByteArray command = input.first(end).trimmed();
            input.remove(0, end + 1);
            if (command == "queue") {
                QJsonArray titles;
                const sonavik::EntryList& queue = *program.player().ListBox1;
                for (int row = 0; row < queue.Count(); ++row) {
                    titles.append(title(queue.Strings(row)));
                }
                reply("QUEUE " + QJsonDocument(titles).toJson(QJsonDocument::Compact));
            } else if (command == "now") {
                const QJsonArray now{program.player().Label2->text()};
                reply("NOW " + QJsonDocument(now).toJson(QJsonDocument::Compact));
            } else if (command == "quit") {
                QApplication::quit();
            } else {
                reply("ERROR unknown command");
            }
        }
    });
    const int result = QApplication::exec();
    program.engine().shutdown();
    return result;
}

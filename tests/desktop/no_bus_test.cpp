// The whole program where there is no D-Bus at all (a bare X session, a
// machine without a session or system bus): the music plays, pauses and
// goes on as before, without a message and without a warning.
#include <QApplication>
#include <QToolButton>
#include <QtTest>

#include <fstream>
#include <memory>

#include "core/entry.h"
#include "support/fake_media_device.h"
#include "support/test_windows.h"

using namespace sonavik;
using sonavik::test::FakeCdDevice;
using sonavik::test::FakeMediaDevice;
using sonavik::test::TestWindows;
using sonavik::test::visibleMessageBoxes;

class NoBusTest : public QObject {
    Q_OBJECT
  private slots:
    void theMusicPlaysWithoutABus() {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("d-?bus"),
                                                QRegularExpression::CaseInsensitiveOption));
        QTemporaryDir dir;
        qputenv("HOME", dir.path().toUtf8());
        auto songDevice = std::make_unique<FakeMediaDevice>();
        FakeMediaDevice* song = songDevice.get();
        const int errorsBefore = ErrorReport::errorCount();
        TestWindows w(PlayerDevices{std::move(songDevice), std::make_unique<FakeCdDevice>()});
        for (const char* name : {"a", "b"}) {
            const std::string path = dir.filePath(QString::fromLatin1(name)).toStdString() + ".mp3";
            std::ofstream(path).flush();
            w.pool().entries().add(MakeSongEntry(name, path));
        }
        const auto click = [&](MediaButton button) {
            w.player.MediaPlayer1->button(button)->click();
            QCoreApplication::processEvents();
        };
        click(MediaButton::Play);
        QCOMPARE(w.engine.state(), PlaybackState::Playing);
        click(MediaButton::Pause);
        QCOMPARE(w.engine.state(), PlaybackState::Paused);
        click(MediaButton::Pause);
        QCOMPARE(w.engine.state(), PlaybackState::Playing);
        click(MediaButton::Next);
        QCOMPARE(song->count("play"), 2);
        QCOMPARE(visibleMessageBoxes(), 0);
        QCOMPARE(ErrorReport::errorCount(), errorsBefore);
    }
};

int main(int argc, char** argv) {
    // No bus, whatever the environment offers.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/sonavik-test/session-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/sonavik-test/system-bus");
    QApplication app(argc, argv);
    NoBusTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "no_bus_test.moc"

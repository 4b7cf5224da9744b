// The fake screen saver and logind (support/fake_desktop_services.h) as a
// program on the session bus, for tests that drive the real Sonavik: every
// call and every lock's end is printed as a line on stdout, after "ready".
#include <QCoreApplication>

#include <cstdio>

#include "support/fake_desktop_services.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    sonavik::test::FakeScreenSaver screenSaver;
    sonavik::test::FakeLogin1 login1;
    const auto print = [](const QString& line) {
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    };
    QObject::connect(&screenSaver, &sonavik::test::FakeScreenSaver::called, print);
    QObject::connect(&login1, &sonavik::test::FakeLogin1::called, print);
    if (!screenSaver.serve(bus) || !login1.serve(bus)) {
        std::fprintf(stderr, "fake_desktop_services: no session bus, or the names are taken\n");
        return 1;
    }
    print(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

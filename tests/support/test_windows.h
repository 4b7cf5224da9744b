#pragma once
// Both windows built and shown in the order of the program's start-up, for
// widget tests, and helpers for the message boxes they show.
#include <QApplication>
#include <QMessageBox>

#include <string>
#include <vector>

#include "app/sonavik_app.h"
#include "core/entry.h"
#include "ui/error_report.h"

namespace sonavik::test {

// The program's parts joined as at start-up, over the given devices.
struct TestWindows {
    SonavikApp app;
    TForm2& player;
    TForm1& overview;
    JukeboxEngine& engine;

    explicit TestWindows(const std::vector<std::string>& arguments = {})
        : TestWindows(PlayerDevices{}, arguments) {}
    explicit TestWindows(PlayerDevices devices, const std::vector<std::string>& arguments = {})
        : app(std::move(devices)),
          player(app.player()),
          overview(app.overview()),
          engine(app.engine()) {
        app.start(arguments);
    }
    EntryList& queue() { return *player.ListBox1; }
    EntryList& pool() { return *overview.ListBox1; }
};

// The titles of a list's entries, top to bottom.
inline std::vector<std::string> titles(const EntryList& list) {
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(list.Count()));
    for (int i = 0; i < list.Count(); ++i) {
        result.push_back(EntryTitle(list.Strings(i)));
    }
    return result;
}

// The texts of the plain (icon-less) message boxes now shown.
inline QStringList plainMessages() {
    QStringList texts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const auto* box = qobject_cast<QMessageBox*>(widget);
        if (box != nullptr && box->isVisible() && box->icon() == QMessageBox::NoIcon) {
            texts << box->text();
        }
    }
    return texts;
}

// How many message boxes are on the screen.
inline int visibleMessageBoxes() {
    int boxes = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) {
            ++boxes;
        }
    }
    return boxes;
}

inline void closeMessageBoxes() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget)) {
            box->close();
        }
    }
    QCoreApplication::processEvents();
}

}  // namespace sonavik::test

#include "ui/list_keeping.h"

#include <QAction>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "core/io_error.h"
#include "core/kept_lists.h"
#include "core/user_folders.h"
#include "engine/list_keeper.h"
#include "ui/entry_list.h"
#include "ui/error_report.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

namespace sonavik {

void restoreKeptLists(TForm1& overview, TForm2& player, bool playlistGiven) {
    if (!overview.Listenwiederherstellen1->isChecked()) {
        return;
    }
    KeptLists kept = readKeptLists(stateFolder());
    if (!playlistGiven && !kept.pool.empty()) {
        overview.ListBox1->insertBlock(overview.ListBox1->Count(), std::move(kept.pool));
        overview.UpdateOverviewCaption();
    }
    player.ListBox1->insertBlock(player.ListBox1->Count(), std::move(kept.queue));
    if (kept.readError != 0) {
        throw IoError(kept.readError, kept.failedPath);
    }
}

ListKeeper& keepLists(TForm1& overview, TForm2& player) {
    auto* keeper = new ListKeeper(overview.ListBox1->entries(), player.ListBox1->entries(),
                                  stateFolder(), &player);
    QObject::connect(
        keeper, &ListKeeper::writeFailed, keeper,
        [](const QString& text, const QString& path) { ErrorReport::showError(text, path); });

    // The player window tells no one when a song starts. But every start
    // takes its entry out of a list, and a pass that plays nothing returns
    // the last one; so once the handler that changed a list has finished,
    // the keeper is told what plays now.
    auto asked = std::make_shared<bool>(false);  // a telling waits on the event loop
    const auto tellPlaying = [keeper, &player, asked] {
        if (*asked) {
            return;
        }
        *asked = true;
        QTimer::singleShot(0, keeper, [keeper, &player, asked] {
            *asked = false;
            keeper->setPlayingEntry(player.CurrentEntry);
        });
    };
    for (const EntryList* list : {overview.ListBox1, player.ListBox1}) {
        const EntryListModel* model = &list->entries();
        QObject::connect(model, &QAbstractItemModel::rowsInserted, keeper, tellPlaying);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, keeper, tellPlaying);
    }

    QObject::connect(qApp, &QCoreApplication::aboutToQuit, keeper, [keeper, &player] {
        keeper->setPlayingEntry(player.CurrentEntry);
        if (!keeper->flushNow()) {
            // No window is left to show it in.
            std::fputs("Sonavik: Die Listen konnten beim Beenden nicht gesichert werden.\n",
                       stderr);
        }
    });
    return *keeper;
}

}  // namespace sonavik

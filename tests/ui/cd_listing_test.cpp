// "Audio-CD hinzufügen": the disc's tracks into the overview list.
#include <gst/gst.h>

#include <QAction>
#include <QMessageBox>
#include <QtTest>

#include "core/entry.h"
#include "media/cd_device.h"
#include "support/disc_image.h"
#include "support/fake_media_device.h"
#include "ui/error_report.h"
#include "ui/overview_window.h"
#include "ui/player_window.h"

#include "support/test_windows.h"

using namespace sonavik;
using Windows = sonavik::test::TestWindows;
using sonavik::test::closeMessageBoxes;
using sonavik::test::FakeCdDevice;
using sonavik::test::FakeMediaDevice;
using sonavik::test::plainMessages;
using sonavik::test::titles;

namespace {

// Builds the devices the windows start with: a fake song device first, then the given CD device.
PlayerDevices withCd(std::unique_ptr<CdDevice> cd) {
    return PlayerDevices{std::make_unique<FakeMediaDevice>(), std::move(cd)};
}

// The raw entry strings, not their titles, so that the comparisons below match MakeCDEntry's text
// exactly.
std::vector<std::string> rows(const EntryList& list) {
    return list.entries().entries();
}

// Empty unless exactly one plain message box is shown, so a missing box and a second box both fail
// the comparison.
QString plainMessage() {
    const QStringList texts = plainMessages();
    return texts.size() == 1 ? texts.first() : QString();
}

const QString kInsertDisc = QStringLiteral("Bitte Audio-CD einlegen und nocheinmal anwählen");

}  // namespace

// Each slot builds its own windows and devices, so no list contents carry over between slots.
class CdListingTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;

  private slots:
    void initTestCase() {
        // HOME points at the temporary directory so the program's files under the home directory
        // land there; gst_init must run before any GstCdDevice is made.
        qputenv("HOME", m_home.path().toUtf8());
        gst_init(nullptr, nullptr);
    }
    // Closes boxes a slot left open, so the next slot's plainMessage sees only its own.
    void cleanup() { closeMessageBoxes(); }

    void tracksFormTheWholeOfAnEmptyList() {
        auto cd = std::make_unique<FakeCdDevice>();
        cd->insertDisc({1000, 2000, 3000});
        // The reference is taken before the move, so the test can still inspect the fake after the
        // windows own it.
        FakeCdDevice& drive = *cd;
        Windows w(withCd(std::move(cd)));
        w.overview.AudioCDhinzufgen1->trigger();
        const std::vector<std::string> expected{MakeCDEntry(1), MakeCDEntry(2), MakeCDEntry(3)};
        QCOMPARE(rows(*w.overview.ListBox1), expected);
        QVERIFY(!drive.isOpen());                                     // closed again
        QCOMPARE(w.overview.windowTitle(), TForm1::kInitialCaption);  // caption untouched
        // Listing twice lists twice.
        w.overview.AudioCDhinzufgen1->trigger();
        // A second listing appends the three tracks again instead of skipping them: 3 + 3 = 6
        // rows.
        QCOMPARE(w.overview.ListBox1->Count(), 6);
    }

    void tracksGoInAtTheTopVisibleRow() {
        auto cd = std::make_unique<FakeCdDevice>();
        cd->insertDisc(std::vector<std::int64_t>(12, 1000));
        Windows w(withCd(std::move(cd)));
        EntryList& list = *w.overview.ListBox1;
        std::vector<std::string> songs;
        for (int i = 0; i < 200; ++i) {
            songs.push_back(MakeSongEntry("Song " + std::to_string(i), "/m/s.mp3"));
        }
        // 200 songs with row 40 at the top: the 12 tracks should go in at rows 40 to 51, pushing
        // songs[40] down to row 52 while songs[39] stays at row 39, for 212 rows in all.
        list.insertBlock(0, songs);
        list.setTopIndex(40);
        QCOMPARE(list.TopIndex(), 40);
        w.overview.AudioCDhinzufgen1->trigger();
        QCOMPARE(list.Count(), 212);
        for (int track = 1; track <= 12; ++track) {
            QCOMPARE(list.Strings(39 + track), MakeCDEntry(track));
        }
        QCOMPARE(list.Strings(52), songs[40]);
        QCOMPARE(list.Strings(39), songs[39]);
        // Pins the exact text of track 12's entry, including its two trailing spaces.
        QCOMPARE(list.Strings(51), std::string("CD-Track #12  "));
        QCOMPARE(list.TopIndex(), 40);
    }

    void noDiscReadyShowsTheMessageAndInsertsNothing() {
        auto cd = std::make_unique<FakeCdDevice>();
        FakeCdDevice& drive = *cd;
        Windows w(withCd(std::move(cd)));
        // No disc, then an open tray.
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                drive.openTray();
            }
            w.overview.AudioCDhinzufgen1->trigger();
            QCOMPARE(plainMessage(), kInsertDisc);
            QCOMPARE(w.overview.ListBox1->Count(), 0);
            QVERIFY(!drive.isOpen());
            closeMessageBoxes();
        }
    }

    void listingWhileATrackPlaysKeepsItPlaying() {
        auto cd = std::make_unique<FakeCdDevice>();
        cd->insertDisc({60000, 60000});
        FakeCdDevice& drive = *cd;
        Windows w(withCd(std::move(cd)));
        // The test itself opens the drive and plays track 2; the listing must then report no disc
        // and leave that playback running.
        drive.open({});
        drive.setStartTrack(2);
        drive.play();
        w.overview.AudioCDhinzufgen1->trigger();
        QCOMPARE(plainMessage(), kInsertDisc);
        QCOMPARE(w.overview.ListBox1->Count(), 0);
        QCOMPARE(drive.mode(), MediaMode::Playing);
    }

    void noDriveIsAClearError() {
        auto cd = std::make_unique<FakeCdDevice>();
        cd->setOpenFailure();
        // Counted before the windows are built, so the check below asserts exactly one error
        // across start-up and the listing.
        const int before = ErrorReport::errorCount();
        Windows w(withCd(std::move(cd)));
        w.overview.AudioCDhinzufgen1->trigger();
        QCOMPARE(ErrorReport::errorCount(), before + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Kein CD-Laufwerk gefunden."));
        QCOMPARE(w.overview.ListBox1->Count(), 0);
    }

    void noDriveOnThisMachineIsAClearError() {
        if (QFile::exists(QStringLiteral("/dev/cdrom")) ||
            QFile::exists(QStringLiteral("/dev/sr0"))) {
            QSKIP("this machine has a CD drive");
        }
        // Without the override, the real device looks for its default drive, which the check above
        // has found absent.
        qunsetenv("SONAVIK_CD_DEVICE");
        const int before = ErrorReport::errorCount();
        Windows w(withCd(std::make_unique<GstCdDevice>()));
        w.overview.AudioCDhinzufgen1->trigger();
        QCOMPARE(ErrorReport::errorCount(), before + 1);
        QCOMPARE(ErrorReport::lastError(), QStringLiteral("Kein CD-Laufwerk gefunden."));
        QCOMPARE(w.overview.ListBox1->Count(), 0);
        QCOMPARE(w.overview.windowTitle(), TForm1::kInitialCaption);
    }

    void realDiscImageThroughLibcdio() {
        test::DiscImage disc({2.0, 1.5, 2.5});
        // Points the real device at the image's cue sheet; it is unset right after the trigger so
        // later slots do not inherit it.
        qputenv("SONAVIK_CD_DEVICE", QByteArray::fromStdString(disc.cuePath()));
        Windows w(withCd(std::make_unique<GstCdDevice>()));
        w.overview.AudioCDhinzufgen1->trigger();
        qunsetenv("SONAVIK_CD_DEVICE");
        QCOMPARE(ErrorReport::currentErrorBox(), nullptr);
        const std::vector<std::string> expected{MakeCDEntry(1), MakeCDEntry(2), MakeCDEntry(3)};
        QCOMPARE(rows(*w.overview.ListBox1), expected);
    }
};

QTEST_MAIN(CdListingTest)
#include "cd_listing_test.moc"

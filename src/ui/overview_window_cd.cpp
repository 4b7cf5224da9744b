// "Audio-CD hinzufügen": the tracks of the disc into the overview list.
#include "core/entry.h"
#include "media/media_device.h"
#include "ui/error_report.h"
#include "ui/overview_window.h"

namespace sonavik {

void TForm1::AudioCDhinzufgen1Click() {
    CdDevice* cd = m_cd;
    if (cd == nullptr) {
        throw DeviceError("Kein CD-Laufwerk gefunden");
    }
    const QString insertDisc = QStringLiteral("Bitte Audio-CD einlegen und nocheinmal anwählen");
    if (cd->isOpen() && cd->mode() != MediaMode::Stopped) {
        // A track of this disc is playing: the drive is busy, and the music
        // must not stop for a listing.
        ErrorReport::showMessage(insertDisc);
        return;
    }
    cd->open({});
    // The device is closed again in every case, also when a step fails.
    struct CloseOnExit {
        CdDevice& device;
        ~CloseOnExit() { device.close(); }
    } closeOnExit{*cd};

    if (cd->mode() != MediaMode::Stopped) {
        ErrorReport::showMessage(insertDisc);
        return;
    }
    // Each track goes in at the row shown at the top, read afresh, from the
    // last track to the first: the block then reads 1..n from the top row down.
    for (int track = cd->tracks(); track >= 1; --track) {
        ListBox1->Insert(ListBox1->TopIndex(), MakeCDEntry(track));
    }
}

}  // namespace sonavik

#pragma once
// The state of the CD drive itself, apart from what our own playback does:
// tray open, no disc or not ready, or an audio disc in and ready. Kept behind
// an interface so that tests can open the tray of a drive they do not have.

#include <functional>
#include <memory>
#include <string>

#include "media/media_device.h"

namespace sonavik {

class DriveStatus {
  public:
    virtual ~DriveStatus() = default;
    // Asks the drive now. Returns MediaMode::Open (tray open), NotReady (no
    // disc, a disc without audio tracks, a drive that is not ready or gone)
    // or Stopped (an audio disc is in and ready). Never throws.
    virtual MediaMode read() = 0;
};

// Makes the status for `device`: a Linux drive (a block device) asked through
// its ioctls, or a disc image, which counts as an idle disc while its file
// exists.
std::unique_ptr<DriveStatus> makeDriveStatus(const std::string& device);

using DriveStatusFactory = std::function<std::unique_ptr<DriveStatus>(const std::string& device)>;

// Maps the results of the CDROM_DRIVE_STATUS and CDROM_DISC_STATUS ioctls
// (CDS_* values; -1 for a failed call) to the drive's mode as read() gives it.
MediaMode driveModeFromStatus(int driveStatus, int discStatus);

}  // namespace sonavik

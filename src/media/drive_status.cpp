#include "media/drive_status.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonavik {

namespace {

// Owns a file descriptor.
class UniqueFd {
  public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }

  private:
    int m_fd;
};

class LinuxDriveStatus : public DriveStatus {
  public:
    explicit LinuxDriveStatus(std::string device) : m_device(std::move(device)) {}

    MediaMode read() override {
        // O_NONBLOCK opens a drive without a disc and does not lock its tray;
        // a fresh descriptor per query notices a drive that was unplugged.
        const UniqueFd fd(::open(m_device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (fd.get() < 0) {
            return MediaMode::NotReady;
        }
        const int drive = ::ioctl(fd.get(), CDROM_DRIVE_STATUS, CDSL_CURRENT);
        int disc = -1;
        if (drive != CDS_TRAY_OPEN && drive != CDS_NO_DISC && drive != CDS_DRIVE_NOT_READY) {
            disc = ::ioctl(fd.get(), CDROM_DISC_STATUS, 0);
        }
        return driveModeFromStatus(drive, disc);
    }

  private:
    std::string m_device;
};

class ImageDriveStatus : public DriveStatus {
  public:
    explicit ImageDriveStatus(std::string image) : m_image(std::move(image)) {}

    MediaMode read() override {
        // An image never has a tray; it is taken out by deleting it.
        struct stat info {};
        if (::stat(m_image.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return MediaMode::Stopped;
        }
        return MediaMode::NotReady;
    }

  private:
    std::string m_image;
};

}  // namespace

MediaMode driveModeFromStatus(int driveStatus, int discStatus) {
    switch (driveStatus) {
        case CDS_TRAY_OPEN:
            return MediaMode::Open;
        case CDS_NO_DISC:
        case CDS_DRIVE_NOT_READY:
            return MediaMode::NotReady;
        default:
            // CDS_DISC_OK, or a drive that cannot tell (CDS_NO_INFO, a failed
            // call): the disc's own status decides.
            break;
    }
    switch (discStatus) {
        case CDS_AUDIO:
        case CDS_MIXED:
            return MediaMode::Stopped;
        default:
            return MediaMode::NotReady;
    }
}

std::unique_ptr<DriveStatus> makeDriveStatus(const std::string& device) {
    struct stat info {};
    if (::stat(device.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
        return std::make_unique<LinuxDriveStatus>(device);
    }
    return std::make_unique<ImageDriveStatus>(device);
}

}  // namespace sonavik

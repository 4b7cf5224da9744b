#pragma once
// The window "Gästewünsche": while guests may wish songs, it shows the
// page's address as a large QR code for their phones and as text. Closing
// it switches the guests' wishes off.

#include <QImage>
#include <QWidget>

class QLabel;

namespace sonavik {

class GuestWindow : public QWidget {
    Q_OBJECT
  public:
    explicit GuestWindow(QWidget* parent = nullptr);

    // Shows `url` (it holds the access key) as QR code and text, and brings
    // the window up.
    void showAddress(const QString& url);
    // Hides the window without telling closed(), and forgets the address.
    void withdraw();

    QLabel* QrCode;   // the code, drawn without smoothing
    QLabel* Address;  // the same address as text

  signals:
    // The user closed the window.
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;
};

// The QR code of `text` (at most kMaxQrBytes bytes of UTF-8), one pixel per
// module, with a quiet zone of four modules all round; dark modules black,
// the rest white. A null image when the text is too long or the encoder
// fails.
inline constexpr int kMaxQrBytes = 1024;
QImage MakeQrImage(const QByteArray& text);

}  // namespace sonavik

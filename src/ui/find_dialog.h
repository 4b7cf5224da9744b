#pragma once
// The find dialog of the overview list: a find-text field and the buttons
// "Weitersuchen" and "Abbrechen", nothing else (no case, word or direction
// choice). It is modeless and lives as long as its parent window; closing it
// only hides it, so the text stays for the next opening.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace sonavik {

class FindDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kMaxFindTextLength = 255;

    explicit FindDialog(QWidget* parent = nullptr);

    // Shows the dialog, or brings it to the front when it is open already.
    // Returns at once; the dialog stays open until the user closes it.
    void Execute();

    // The text the field holds now (at most 255 characters).
    QString FindText() const;
    void setFindText(const QString& text);

    QLineEdit* findTextField() const { return m_field; }
    QPushButton* findButton() const { return m_findButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }

  signals:
    // "Weitersuchen" pressed (only possible while the field holds text).
    void find();

  private:
    QLineEdit* m_field;
    QPushButton* m_findButton;
    QPushButton* m_cancelButton;
};

}  // namespace sonavik

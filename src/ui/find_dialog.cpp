/*
 * Builds a modeless search dialog from a length-limited text field and two buttons, and passes a
 * press of the search button on as the find() signal while leaving the dialog open; Abbrechen only
 * rejects it, which hides it. Execute() brings the dialog forward with the old text selected, so
 * typing replaces that text and Enter searches again.
 */
#include "ui/find_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace sonavik {

FindDialog::FindDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FindDialog1"));
    setWindowTitle(QStringLiteral("Suchen"));
    setModal(false);

    auto* label = new QLabel(QStringLiteral("Suchen nach:"), this);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("FindText"));
    m_field->setMaxLength(kMaxFindTextLength);
    m_field->setMinimumWidth(220);
    label->setBuddy(m_field);

    m_findButton = new QPushButton(QStringLiteral("Weitersuchen"), this);
    m_findButton->setObjectName(QStringLiteral("FindButton"));
    m_findButton->setDefault(true);
    // Starts disabled because the field starts empty; the textChanged connection below keeps it in
    // step, also when setFindText fills the field, since QLineEdit reports changes made in code
    // too.
    m_findButton->setEnabled(false);
    m_cancelButton = new QPushButton(QStringLiteral("Abbrechen"), this);
    m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
    // With auto-default off, Abbrechen does not become the default button when it has focus, so
    // Enter keeps triggering the search.
    m_cancelButton->setAutoDefault(false);

    auto* fieldRow = new QHBoxLayout;
    fieldRow->addWidget(label);
    fieldRow->addWidget(m_field, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(m_findButton);
    buttons->addWidget(m_cancelButton);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(fieldRow, 1);
    layout->addLayout(buttons);
    layout->setAlignment(fieldRow, Qt::AlignTop);

    // The search always has something to look for.
    connect(m_field, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_findButton->setEnabled(!text.isEmpty()); });
    // The dialog stays open after a search, so that the next press searches on.
    connect(m_findButton, &QPushButton::clicked, this, &FindDialog::find);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void FindDialog::Execute() {
    show();
    raise();
    activateWindow();
    m_field->setFocus();
    // Selecting the old text lets the first keystroke of a new search overwrite it.
    m_field->selectAll();
}

QString FindDialog::FindText() const {
    return m_field->text();
}

void FindDialog::setFindText(const QString& text) {
    m_field->setText(text);
}

}  // namespace sonavik

// The search of the overview list: the find dialog and one search per press
// of its find button.
#include <QByteArray>

#include "core/list_search.h"
#include "ui/entry_list.h"
#include "ui/error_report.h"
#include "ui/find_dialog.h"
#include "ui/overview_window.h"

namespace sonavik {

void TForm1::Suchen1Click() {
    if (FindDialog1 == nullptr) {
        FindDialog1 = new FindDialog(this);
        connect(FindDialog1, &FindDialog::find, this,
                [this] { Guarded([&] { FindDialog1Find(); }); });
    }
    FindDialog1->Execute();
}

void TForm1::FindDialog1Find() {
    if (ListBox1->Count() == 0) {
        return;
    }
    // The search starts below the top visible row, not below the selection,
    // and keeps no state of its own.
    const int top = ListBox1->TopIndex();
    const QByteArray findText = FindDialog1 ? FindDialog1->FindText().toUtf8() : QByteArray();
    const SearchNeedles needles = makeSearchNeedles(
        std::string_view(findText.constData(), static_cast<std::size_t>(findText.size())));
    const std::optional<std::size_t> found =
        findNextMatch(ListBox1->entries().entries(), static_cast<std::size_t>(top), needles);
    if (!found) {
        ErrorReport::showMessage(QStringLiteral("Leider erfolglos"));
        return;
    }
    const int row = static_cast<int>(*found);
    ListBox1->setTopIndex(row);
    ListBox1->setSelected(row, true);
}

}  // namespace sonavik

#pragma once
// The guests' page: one small German page for a phone's screen, without any
// framework. It shows what plays and what comes next as the program knew it
// when the page was asked for, then keeps both fresh every few seconds and
// lets the guest search the pool's titles and wish songs. Titles are put in
// as text only: escaped here, set through textContent by the script.

#include <QByteArray>
#include <QString>

#include <vector>

namespace sonavik {

// The page with `nowPlaying` (empty: nothing plays) and `next` (the first
// titles of the queue) filled in.
QByteArray renderGuestPage(const QString& nowPlaying, const std::vector<QString>& next);

// The Content-Security-Policy that lets exactly the page's own script and
// style run, and nothing from elsewhere.
QByteArray guestPageSecurityPolicy();

}  // namespace sonavik

/*
 * Builds the guests' HTML page as one byte string. The stylesheet and the script are fixed raw
 * strings, and only the now-playing title and the upcoming titles are filled in, HTML-escaped, at
 * render time. In the browser the script then takes over: it polls api/state, searches through
 * api/search and posts wishes to api/wish, always sending the access key it read from the page's
 * own address. guestPageSecurityPolicy hashes the same two raw strings, so the
 * Content-Security-Policy admits exactly the inline style and script that renderGuestPage writes
 * between its tags.
 */
#include "remote/guest_page.h"

#include <QCryptographicHash>

namespace sonavik {

namespace {

// The whole stylesheet is inline and loads nothing else, because the policy's style-src allows
// only this text by its SHA-256 hash. Any edit here changes that hash, and guestPageSecurityPolicy
// recomputes it from this same constant.
constexpr const char* kStyle = R"(
body{margin:0;font:17px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:#f5f2ea;color:#222}
header{background:#2e2a4f;color:#fff;padding:14px 16px}
h1{font-size:22px;margin:0}
main{max-width:640px;margin:0 auto;padding:4px 16px 32px}
h2{font-size:14px;text-transform:uppercase;letter-spacing:.06em;color:#67627d;margin:20px 0 6px}
#now{font-size:20px;font-weight:600;margin:0;overflow-wrap:anywhere}
ol,ul{margin:0;padding-left:24px}
li{overflow-wrap:anywhere}
.empty{list-style:none;margin-left:-24px;color:#777}
input{width:100%;box-sizing:border-box;font-size:17px;padding:10px 12px;border:1px solid #aaa;border-radius:10px}
#hint{color:#555;font-size:15px;min-height:1.4em;margin:6px 0}
#results{list-style:none;margin:0;padding:0}
#results li{display:flex;align-items:center;gap:10px;padding:9px 0;border-bottom:1px solid #ddd5c4}
.title{flex:1}
button{font-size:16px;padding:9px 14px;border:0;border-radius:10px;background:#d9532f;color:#fff}
button:disabled{opacity:.5}
.ok{color:#1c7a34;font-weight:600;text-align:right}
.no{color:#a32b2b;font-size:15px;text-align:right;max-width:55%}
)";

// Runs at the end of the body, so the elements it looks up already exist. It reads k from the
// page's query string and adds it to every API call. It keeps one random guest id of 32 hex
// characters per browser in localStorage, replacing a stored id that does not match 16 to 64 id
// characters. It refreshes the state at load and every 3000 ms, and starts a search 300 ms after
// the last keystroke. Each search gets a rising number, and a reply whose number is no longer the
// latest is dropped, so a slow earlier reply cannot overwrite newer results.
constexpr const char* kScript = R"(
"use strict";
(function () {
  var key = new URLSearchParams(location.search).get("k") || "";
  var guest = guestId();
  var searchTimer = 0;
  var searchNumber = 0;

  function $(id) { return document.getElementById(id); }

  // One browser is one guest: a random id kept in the browser.
  function guestId() {
    var id = null;
    try { id = localStorage.getItem("sonavikGast"); } catch (e) {}
    if (!id || !/^[A-Za-z0-9_-]{16,64}$/.test(id)) {
      var bytes = new Uint8Array(16);
      crypto.getRandomValues(bytes);
      id = Array.prototype.map.call(bytes, function (b) {
        return ("0" + b.toString(16)).slice(-2);
      }).join("");
      try { localStorage.setItem("sonavikGast", id); } catch (e) {}
    }
    return id;
  }

  function api(name, params) {
    var query = new URLSearchParams(params);
    query.set("k", key);
    return "api/" + name + "?" + query.toString();
  }

  function line(text, className) {
    var li = document.createElement("li");
    li.textContent = text;
    if (className) { li.className = className; }
    return li;
  }

  async function answer(response) {
    try { return await response.json(); } catch (e) { return {}; }
  }

  async function refresh() {
    try {
      var response = await fetch(api("state", {g: guest}), {cache: "no-store"});
      if (!response.ok) { return; }
      var state = await answer(response);
      $("now").textContent = state.now || "Gerade läuft nichts.";
      var next = $("next");
      next.replaceChildren();
      (state.next || []).forEach(function (title) { next.appendChild(line(title)); });
      if (!next.children.length) { next.appendChild(line("Die Playlist ist leer.", "empty")); }
      var mine = $("mine");
      mine.replaceChildren();
      (state.mine || []).forEach(function (song) {
        mine.appendChild(line(song.title + " – Platz " + song.place));
      });
      $("mine-box").hidden = !mine.children.length;
    } catch (e) {}
  }

  async function wish(song, li, button) {
    button.disabled = true;
    var status = document.createElement("span");
    try {
      var response = await fetch(api("wish", {}), {
        method: "POST",
        body: new URLSearchParams({id: song.id, g: guest})
      });
      var result = await answer(response);
      if (response.ok) {
        status.className = "ok";
        status.textContent = "Kommt bald – Platz " + result.place;
      } else {
        status.className = "no";
        status.textContent = result.error || "Das hat nicht geklappt.";
      }
    } catch (e) {
      status.className = "no";
      status.textContent = "Keine Verbindung – bitte noch einmal.";
      button.disabled = false;
      li.appendChild(status);
      return;
    }
    button.replaceWith(status);
    refresh();
  }

  function show(results) {
    var list = $("results");
    list.replaceChildren();
    results.forEach(function (song) {
      var li = document.createElement("li");
      var title = document.createElement("span");
      title.className = "title";
      title.textContent = song.title;
      li.appendChild(title);
      if (song.note) {
        var note = document.createElement("span");
        note.className = "no";
        note.textContent = song.note;
        li.appendChild(note);
      } else {
        var button = document.createElement("button");
        button.type = "button";
        button.textContent = "Wünschen";
        button.addEventListener("click", function () { wish(song, li, button); });
        li.appendChild(button);
      }
      list.appendChild(li);
    });
  }

  async function search() {
    var text = $("q").value.trim();
    var number = ++searchNumber;
    if (!text) { show([]); $("hint").textContent = ""; return; }
    try {
      var response = await fetch(api("search", {q: text}), {cache: "no-store"});
      var result = await answer(response);
      if (number !== searchNumber) { return; }
      $("results").dataset.query = text;
      if (!response.ok) { show([]); $("hint").textContent = result.error || ""; return; }
      show(result.results || []);
      $("hint").textContent = !result.results.length ? "Nichts gefunden."
        : result.more ? "Nur die ersten 50 Treffer – bitte genauer suchen." : "";
    } catch (e) {
      $("hint").textContent = "Keine Verbindung – bitte noch einmal.";
    }
  }

  $("q").addEventListener("input", function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(search, 300);
  });
  refresh();
  setInterval(refresh, 3000);
})();
)";

// Builds a CSP source expression of the form 'sha256-<base64 digest>', quotes included, from the
// exact bytes of text, as script-src and style-src expect it.
QByteArray hashSource(const char* text) {
    return "'sha256-" +
           QCryptographicHash::hash(QByteArray(text), QCryptographicHash::Sha256).toBase64() + "'";
}

}  // namespace

QByteArray renderGuestPage(const QString& nowPlaying, const std::vector<QString>& next) {
    QString nextItems;
    for (const QString& title : next) {
        nextItems += QStringLiteral("<li>") + title.toHtmlEscaped() + QStringLiteral("</li>");
    }
    // An empty queue replaces the loop's empty result with one placeholder item of class empty.
    // The script writes the same item with the same text, so the first refresh changes nothing
    // visible while the queue stays empty.
    if (next.empty()) {
        nextItems = QStringLiteral("<li class=\"empty\">Die Playlist ist leer.</li>");
    }
    // An empty nowPlaying means nothing plays and shows a fixed sentence. Any other title is
    // escaped, so characters such as < or & appear as text and cannot form markup.
    const QString now =
        nowPlaying.isEmpty() ? QStringLiteral("Gerade läuft nichts.") : nowPlaying.toHtmlEscaped();
    QByteArray page;
    page +=
        "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Musikwünsche</title>\n<style>";
    // kStyle here and kScript below are appended directly after their opening tags and directly
    // before their closing tags. The browser hashes the element's content byte for byte, and any
    // whitespace added around them would no longer match the policy's hash.
    page += kStyle;
    page +=
        "</style>\n</head>\n<body>\n<header><h1>Musikwünsche</h1></header>\n<main>\n"
        "<h2>Läuft gerade</h2>\n<p id=\"now\">";
    page += now.toUtf8();
    page += "</p>\n<h2>Als Nächstes</h2>\n<ol id=\"next\">";
    page += nextItems.toUtf8();
    page +=
        "</ol>\n<section id=\"mine-box\" hidden>\n<h2>Deine Wünsche</h2>\n<ul id=\"mine\"></ul>\n"
        "</section>\n<h2><label for=\"q\">Lied suchen</label></h2>\n"
        "<input id=\"q\" type=\"search\" maxlength=\"100\" autocomplete=\"off\" "
        "placeholder=\"Titel oder Interpret\">\n"
        "<p id=\"hint\" role=\"status\"></p>\n<ul id=\"results\"></ul>\n</main>\n<script>";
    page += kScript;
    page += "</script>\n</body>\n</html>\n";
    return page;
}

// Computed once on the first call and then reused, since both raw strings are constants.
// default-src 'none' blocks everything not listed, connect-src 'self' lets the script's fetch
// calls reach only this server, and frame-ancestors 'none' keeps the page out of other sites'
// frames.
QByteArray guestPageSecurityPolicy() {
    static const QByteArray policy = "default-src 'none'; script-src " + hashSource(kScript) +
                                     "; style-src " + hashSource(kStyle) +
                                     "; connect-src 'self'; base-uri 'none'; form-action 'none'; "
                                     "frame-ancestors 'none'";
    return policy;
}

}  // namespace sonavik

#pragma once
// The lists kept across runs, at start-up: brought back into the windows,
// then kept on disk as they change (engine/list_keeper.h).

namespace sonavik {

class ListKeeper;
class TForm1;
class TForm2;

// Brings the kept lists back when the overview window's option "Listen beim
// Start wiederherstellen" is on: without a playlist named on the command line
// both lists in their order, the caption showing the count; with one, the
// queue only (the playlist is the pool). Nothing starts to play. Throws
// IoError for a kept file that cannot be read, after what was read is back.
void restoreKeptLists(TForm1& overview, TForm2& player, bool playlistGiven);

// From now on keeps both lists, and the song that plays, in the state folder;
// at quit they are written at once. A write that fails is reported once
// (error report) until one succeeds again; the music goes on. The keeper
// belongs to the player window.
ListKeeper& keepLists(TForm1& overview, TForm2& player);

}  // namespace sonavik

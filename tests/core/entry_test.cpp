#include "core/entry.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/io_error.h"
#include "core/text_encoding.h"

namespace sonavik {
namespace {

TEST(FileTitle, DropsFolderAndExtension) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/home/anna/Musik/Tanz.mp3", "Tanz"},
        {"/m/Lied.MP3", "Lied"},
        {"/m/Lied.flac", "Lied"},
        {"/m/Lied.Opus", "Lied"},
        {"/m/Lied.oga", "Lied"},
        {"/m/Lied.wav", "Lied"},
        {"/m/01. Intro.m4a", "01. Intro"},  // only the last dot starts the extension
        {"/m/a.b.ogg", "a.b"},
        {"/m/.mp3", ""},
        {"/m/.g.mp3", ".g"},
        {"/m/abc", "abc"},    // no extension: whole
        {"/m/Lied", "Lied"},  // four bytes and no extension: whole
        {"/Best.Of/Lied", "Lied"},
        {"Tanz.mp3", "Tanz"},
        {"/m/", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTitle(c.path), c.title) << c.path;
    }
}

// Title lengths around the 124-byte field: how the entry reads back.
TEST(SongEntry, TitleLengthsReadBack) {
    const std::string path = "/music/x.mp3";
    struct Case {
        std::size_t titleLength;
        bool titleReadsBack;  // false: EntryTitle gives the whole entry
    };
    for (const Case c : {Case{0, true}, Case{119, true}, Case{120, false}, Case{123, false},
                         Case{124, false}, Case{130, false}}) {
        SCOPED_TRACE(c.titleLength);
        const std::string title(c.titleLength, 'T');
        const std::string entry = MakeSongEntry(title, path);
        EXPECT_EQ(entry.size(), std::max<std::size_t>(c.titleLength, 124) + 2 + path.size());
        EXPECT_EQ(entry.substr(std::max<std::size_t>(c.titleLength, 124), 2), "#>");
        EXPECT_EQ(EntryPath(entry), path);
        EXPECT_EQ(EntryTitle(entry), c.titleReadsBack ? title : entry);
        EXPECT_FALSE(IsCDEntry(EntryTitle(entry)) && c.titleLength > 0);
    }
}

TEST(SongEntry, ExampleAndOddTitles) {
    const std::string entry = MakeSongEntry("Tanz", "/Musik/Tanz.mp3");
    EXPECT_EQ(entry, "Tanz" + std::string(120, ' ') + "#>/Musik/Tanz.mp3");

    // Blanks at the end of a title join the fill and are lost.
    EXPECT_EQ(EntryTitle(MakeSongEntry("Lied  ", "/p.mp3")), "Lied");
    // A short title with a long path shows nothing of the path.
    const std::string title30(30, 'a');
    EXPECT_EQ(EntryTitle(MakeSongEntry(title30, "/" + std::string(119, 'p'))), title30);
    EXPECT_EQ(EntryPath("no marker here"), "");
}

// Titles holding what ends a title or begins the path when an entry is read
// back: the entry keeps them readable, and the path is the one given.
TEST(SongEntry, TitlesThatLookLikeTheFillOrTheMarkerReadBackAsMeant) {
    const struct {
        const char* title;
        const char* readsBack;
    } cases[] = {
        {"Best of #> Mix", "Best of # > Mix"},
        {"Vorname     Nachname - Lied", "Vorname Nachname - Lied"},
        {"A        B", "A B"},
        {"Vier    Blanks", "Vier    Blanks"},  // four are no run that ends a title
        {"#>#>", "# ># >"},
        {"x##>y", "x## >y"},
        {"Ende #>", "Ende # >"},
    };
    const std::string path = "/musik/lied.mp3";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string entry = MakeSongEntry(c.title, path);
        EXPECT_EQ(EntryTitle(entry), c.readsBack);
        EXPECT_EQ(EntryPath(entry), path);
    }
    // Past the 124-byte field there is no fill: the path still reads back.
    const std::string longTitle = std::string(130, 'a') + "#>" + std::string(10, ' ') + "b";
    EXPECT_EQ(EntryPath(MakeSongEntry(longTitle, path)), path);
}

// What others may see of an entry never holds any of its path, also when
// the title left no room for a fill of five blanks.
TEST(VisibleTitle, TitleWithoutFillMarkerOrPath) {
    const std::string path = "/home/anna/Geheim/x.mp3";
    for (const std::size_t length : {0, 1, 119, 120, 123, 124, 200}) {
        SCOPED_TRACE(length);
        const std::string title(length, 'T');
        EXPECT_EQ(VisibleTitle(MakeSongEntry(title, path)), title);
    }
    EXPECT_EQ(VisibleTitle(MakeSongEntry("Lied mit Leerzeichen   ", path)), "Lied mit Leerzeichen");
    EXPECT_EQ(VisibleTitle(MakeCDEntry(7)), "CD-Track #7");
    EXPECT_EQ(VisibleTitle("ohne Marker"), "ohne Marker");
}

TEST(CDEntry, BuildAndReadBack) {
    struct Case {
        int track;
        std::size_t length;
    };
    for (const Case c : {Case{7, 13}, Case{12, 14}, Case{1, 13}, Case{99, 14}}) {
        SCOPED_TRACE(c.track);
        const std::string entry = MakeCDEntry(c.track);
        EXPECT_EQ(entry, "CD-Track #" + std::to_string(c.track) + "  ");
        EXPECT_EQ(entry.size(), c.length);
        EXPECT_EQ(EntryTitle(entry), entry);  // two blanks are no run of five
        EXPECT_EQ(EntryPath(entry), "");
        EXPECT_TRUE(IsCDEntry(entry));
        EXPECT_EQ(CDTrackNumber(entry), c.track);
    }
}

TEST(CDEntry, RecognitionAndBadNumbers) {
    EXPECT_FALSE(IsCDEntry("CD-Track #7"));  // 11 bytes: short titles never count
    EXPECT_FALSE(IsCDEntry(""));
    EXPECT_TRUE(IsCDEntry("xx-xxxxxx#5 "));  // any text with '-' 3rd and '#' 10th
    EXPECT_EQ(CDTrackNumber("CD-Track #x  "), std::nullopt);
    EXPECT_EQ(CDTrackNumber("CD-Track #1x "), std::nullopt);
    EXPECT_EQ(CDTrackNumber("CD-Track #123"), 12);  // at most two digits are read
}

TEST(IoErrorText, GermanTexts) {
    EXPECT_STREQ(IoError(ENOENT).what(), "Datei nicht gefunden");
    EXPECT_STREQ(IoError(ENOTDIR).what(), "Pfad nicht gefunden");
    EXPECT_STREQ(IoError(EACCES).what(), "Zugriff verweigert");
    EXPECT_STREQ(IoError(ENOSPC).what(), "Nicht genügend Speicherplatz auf dem Datenträger");
    EXPECT_EQ(IoError(EIO, "/x").path(), "/x");
    EXPECT_STREQ(IoError(EHWPOISON).what(), "E/A-Fehler 133");  // none the program meets
}

// Every error that opening, reading, writing, listing and allocating can give
// the program has a sentence of its own, not the bare number.
TEST(IoErrorText, EveryErrorTheProgramCanMeetHasASentence) {
    for (const int err : {ENOENT,       ENOTDIR,      EACCES,           EPERM,     ENOSPC,
                          EDQUOT,       EISDIR,       kNotARegularFile, EFBIG,     EOVERFLOW,
                          EIO,          EROFS,        ENOMEDIUM,        ENXIO,     ENODEV,
                          ELOOP,        ENAMETOOLONG, EMFILE,           ENFILE,    ENOMEM,
                          EBUSY,        ETXTBSY,      EAGAIN,           EINTR,     EEXIST,
                          EINVAL,       EBADF,        EOPNOTSUPP,       EUCLEAN,   EBADMSG,
                          ENOKEY,       EKEYEXPIRED,  ESTALE,           ENOTCONN,  ETIMEDOUT,
                          ECONNABORTED, ECONNRESET,   ECONNREFUSED,     EHOSTDOWN, EHOSTUNREACH,
                          ENETDOWN,     ENETUNREACH}) {
        SCOPED_TRACE(err);
        const std::string text = IoErrorText(err);
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find("E/A-Fehler"), std::string::npos) << text;
    }
}

TEST(TextEncoding, Utf8KeptWindows1252Decoded) {
    EXPECT_EQ(ToDisplayUtf8("Überblick"), "Überblick");
    EXPECT_EQ(ToDisplayUtf8("\xDC"
                            "ber \x80"),
              "Über €");
    EXPECT_FALSE(IsValidUtf8("\xC3"));          // truncated sequence
    EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
    EXPECT_TRUE(IsValidUtf8(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace sonavik

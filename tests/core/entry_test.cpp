#include "core/entry.h"

#include <gtest/gtest.h>

#include "core/io_error.h"
#include "core/text_encoding.h"

namespace sonavik {
namespace {

TEST(FileTitle, DropsFolderAndLastFourBytes) {
    EXPECT_EQ(FileTitle("/home/anna/Musik/Tanz.mp3"), "Tanz");
    EXPECT_EQ(FileTitle("/m/Lied.MP3"), "Lied");
    EXPECT_EQ(FileTitle("/m/.mp3"), "");
    EXPECT_EQ(FileTitle("/m/abc"), "abc");  // shorter than four bytes: whole
    EXPECT_EQ(FileTitle("Tanz.mp3"), "Tanz");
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
    // Five blanks inside a title cut it there.
    EXPECT_EQ(EntryTitle(MakeSongEntry("A     B", "/p.mp3")), "A");
    // "#>" inside the title: the path begins after that first occurrence.
    EXPECT_EQ(EntryPath(MakeSongEntry("x#>y", "/p.mp3")), "y" + std::string(120, ' ') + "#>/p.mp3");
    // A short title with a long path shows nothing of the path.
    const std::string title30(30, 'a');
    EXPECT_EQ(EntryTitle(MakeSongEntry(title30, "/" + std::string(119, 'p'))), title30);
    EXPECT_EQ(EntryPath("no marker here"), "");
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
    EXPECT_STREQ(IoError(EIO, "/x").what(), "E/A-Fehler 5");
    EXPECT_EQ(IoError(EIO, "/x").path(), "/x");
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

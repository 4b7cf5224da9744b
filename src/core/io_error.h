#pragma once
// I/O failures of the core, reported to the user with German texts.

#include <stdexcept>
#include <string>

namespace sonavik {

// Not an errno value: the path names a device, a pipe or a socket where a
// file was wanted (reading one could block or never end).
inline constexpr int kNotARegularFile = -1;

// German sentence for an errno value (or kNotARegularFile): "Datei nicht
// gefunden", "Zugriff verweigert", ... Every error that file, folder and
// memory operations of the program can meet has one; anything else gives
// "E/A-Fehler N".
std::string IoErrorText(int err);

// An I/O failure: what() is the German text; path() names the file concerned
// (may be empty) so that the error report can show it beside the text.
class IoError : public std::runtime_error {
  public:
    explicit IoError(int err, std::string path = {});
    int code() const noexcept { return m_code; }
    const std::string& path() const noexcept { return m_path; }

  private:
    int m_code;
    std::string m_path;
};

}  // namespace sonavik

#pragma once
// I/O failures of the core, reported to the user with German texts.

#include <stdexcept>
#include <string>

namespace sonavik {

// German text for an errno value: "Datei nicht gefunden", "Zugriff verweigert", ...
// Anything without a text of its own gives "E/A-Fehler N".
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

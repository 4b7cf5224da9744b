#pragma once
// Where the program keeps its files in the user's home.

#include <string>

namespace sonavik {

// $HOME without a trailing '/'; when HOME is unset or empty, the home folder
// of the user from the password database. Never throws.
std::string homeFolder();

// The program's cache folder: $XDG_CACHE_HOME/sonavik when that is set to an
// absolute path, else homeFolder() + "/.cache/sonavik". Not made here.
std::string cacheFolder();

}  // namespace sonavik

#pragma once
// The folders in the user's home where the program keeps its files.

#include <string>

namespace sonavik {

// $HOME without a final '/'; when HOME is unset or empty, the home folder of
// the user from the password database. Never throws.
std::string homeFolder();

// The program's own folder for state kept across runs:
// $XDG_STATE_HOME/sonavik when XDG_STATE_HOME is an absolute path (others are
// ignored, as the XDG base directories say), else ~/.local/state/sonavik.
// Not created here. Never throws.
std::string stateFolder();

// The program's own folder for what can be made again (loudness
// measurements): $XDG_CACHE_HOME/sonavik when XDG_CACHE_HOME is an absolute
// path, else ~/.cache/sonavik. Not created here. Never throws.
std::string cacheFolder();

}  // namespace sonavik

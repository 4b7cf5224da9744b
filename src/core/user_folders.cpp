/*
 * Works out the home, state and cache folders from the environment, falling back to the password
 * database for home. No result ends in a slash. The two program folders append "/sonavik" to an
 * XDG base or a fixed subfolder of home.
 */
#include "core/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace sonavik {

namespace {

std::string withoutFinalSlash(std::string folder) {
    // Keeps a lone "/": "/music//" becomes "/music", and "///" becomes "/".
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

}  // namespace

std::string homeFolder() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir) {
        home = user->pw_dir;
    }
    home = withoutFinalSlash(std::move(home));
    // A home of "/" becomes empty, so appending "/.cache/sonavik" gives no double slash.
    return home == "/" ? std::string() : home;
}

std::string stateFolder() {
    if (const char* env = std::getenv("XDG_STATE_HOME"); env != nullptr && env[0] == '/') {
        const std::string base = withoutFinalSlash(env);
        return (base == "/" ? std::string() : base) + "/sonavik";
    }
    return homeFolder() + "/.local/state/sonavik";
}

std::string cacheFolder() {
    if (const char* env = std::getenv("XDG_CACHE_HOME"); env != nullptr && env[0] == '/') {
        const std::string base = withoutFinalSlash(env);
        return (base == "/" ? std::string() : base) + "/sonavik";
    }
    return homeFolder() + "/.cache/sonavik";
}

}  // namespace sonavik

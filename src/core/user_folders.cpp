#include "core/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace sonavik {

std::string homeFolder() {
    std::string home;
    if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
        home = env;
    } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir) {
        home = user->pw_dir;
    }
    if (!home.empty() && home.back() == '/') {
        home.pop_back();
    }
    return home;
}

std::string cacheFolder() {
    // A relative value is invalid by the XDG rules and is ignored.
    if (const char* env = std::getenv("XDG_CACHE_HOME"); env != nullptr && env[0] == '/') {
        std::string folder = env;
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return folder == "/" ? "/sonavik" : folder + "/sonavik";
    }
    return homeFolder() + "/.cache/sonavik";
}

}  // namespace sonavik

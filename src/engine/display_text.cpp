/*
 * Runs ToDisplayUtf8 first, so fromUtf8 always receives valid UTF-8 bytes.
 */
#include "engine/display_text.h"

#include "core/text_encoding.h"

namespace sonavik {

QString displayText(std::string_view bytes) {
    const std::string utf8 = ToDisplayUtf8(bytes);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace sonavik

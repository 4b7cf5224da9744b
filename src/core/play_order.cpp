#include "core/play_order.h"

namespace sonavik {

std::string PadTwo(std::string_view number, PadFill fill) {
    std::string text(number);
    if (text.size() == 1) {
        text.insert(text.begin(), fill == PadFill::Zero ? '0' : ' ');
    }
    return text;
}

std::string FormatLength(std::int64_t seconds) {
    if (seconds < 0) {
        seconds = 0;
    }
    return PadTwo(std::to_string(seconds / 60), PadFill::Blank) + ":" +
           PadTwo(std::to_string(seconds % 60), PadFill::Zero);
}

}  // namespace sonavik

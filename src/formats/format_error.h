// What the readers and writers of files refuse; what() is the whole message.
#pragma once
#include <stdexcept>

namespace korvu::inline KORVU_NS::formats {

struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace korvu::formats

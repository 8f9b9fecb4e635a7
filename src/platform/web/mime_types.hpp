#pragma once

#include <string>
#include <string_view>

namespace zorvan::platform::web {

// Content type for a file name's extension; "application/octet-stream"
// when unknown. Text types carry "charset=utf-8".
std::string mime_type_for(std::string_view file_name);

}  // namespace zorvan::platform::web

#pragma once

#include <string>
#include <string_view>

namespace zr::packet {

void AppendBase64(std::string& out, std::string_view data);
// False when text is not base64.
bool DecodeBase64(std::string_view text, std::string& out);

} // namespace zr::packet

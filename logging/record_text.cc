#include "logging/record_text.h"

namespace kelm_log {

std::string EscapeForRecord(std::string_view value) {
  std::string shown;
  shown.reserve(value.size());
  for (const char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        shown += "\\\\";
        continue;
      case '\n':
        shown += "\\n";
        continue;
      case '\t':
        shown += "\\t";
        continue;
      case '\r':
        shown += "\\r";
        continue;
      default:
        break;
    }
    if (byte >= 0x20 && byte != 0x7f) {
      shown += c;
      continue;
    }
    // Three digits always, so that a digit after the escape is never read
    // as part of it.
    shown += '\\';
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
  }
  return shown;
}

}  // namespace kelm_log

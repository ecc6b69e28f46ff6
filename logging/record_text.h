#ifndef LOGGING_RECORD_TEXT_H_
#define LOGGING_RECORD_TEXT_H_

#include <string>
#include <string_view>

namespace kelm_log {

// `value` as a record shows a value that came from outside the process (a
// switch, an environment variable, a path): a newline, tab and carriage
// return as \n, \t and \r, every other control byte (below 0x20, and 0x7f)
// as a backslash and exactly three octal digits (\000, \033, \177), a
// backslash as "\\", and every other byte as it is. So no value can end a
// record and start a false one, and every shown text reads back, by C's
// rules for escape sequences, to exactly the value: C reads at most three
// octal digits, so a digit after an escape stays a digit of its own
// ("\033" then "7" is ESC and '7'), where C's \x would take in every
// hexadecimal digit that follows it. EscapeForRecord("a\\nb") is a\\nb
// while EscapeForRecord("a\nb") is a\nb.
std::string EscapeForRecord(std::string_view value);

}  // namespace kelm_log

#endif  // LOGGING_RECORD_TEXT_H_

#include "logging/record_text.h"

#include <cstdint>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace kelm_log {
namespace {

TEST(EscapeForRecordTest, ControlBytesAndBackslashesAreEscaped) {
  struct Case {
    std::string value;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"/plain/path with blanks", "/plain/path with blanks"},
      {"a\nb", "a\\nb"},
      {"a\\nb", "a\\\\nb"},
      {"\t\r", "\\t\\r"},
      {std::string("nul\0x", 5), "nul\\000x"},
      {"\x1b[31m\x7f", "\\033[31m\\177"},
      // A digit after an escape stays outside it.
      {"\x1b" "abc", "\\033abc"},
      {"\x01" "7", "\\0017"},
      {std::string("\0" "0", 2), "\\0000"},
      {"\x1f\x7f", "\\037\\177"},
      {"\\", "\\\\"},
      {"\xc3\xa9", "\xc3\xa9"},
      {"x\nE0000 00:00:1.000000       1 f.cc:1] forged",
       "x\\nE0000 00:00:1.000000       1 f.cc:1] forged"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForRecord(c.value), c.shown) << c.shown;
  }
}

// Every shown text stands for one value (no two values of up to two bytes
// below 0x80 show alike), and nothing shown holds a line break.
TEST(EscapeForRecordTest, DistinctValuesShowDistinctly) {
  std::set<std::string> shown;
  size_t values = 0;
  const auto show = [&](const std::string& value) {
    const std::string text = EscapeForRecord(value);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    shown.insert(text);
    ++values;
  };
  // One byte, and two bytes whose second may complete an escape's look.
  for (int first = 0; first < 0x80; ++first) {
    show(std::string(1, static_cast<char>(first)));
    for (const char second : {'\\', 'n', 'x', '0', '7', 'a', '\n', '\0'}) {
      show({static_cast<char>(first), second});
    }
  }
  EXPECT_EQ(shown.size(), values);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `text` as C reads the inside of a string literal: the simple
// escapes, one to three octal digits, and \x with every hexadecimal digit
// that follows. Nothing for an escape C does not have, a trailing backslash
// or a value beyond a byte.
std::optional<std::string> UnescapeAsC(std::string_view text) {
  std::string value;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (c != '\\') {
      value += c;
      continue;
    }
    if (i == text.size()) return std::nullopt;
    const char e = text[i++];
    switch (e) {
      case '\\': value += '\\'; continue;
      case '\'': value += '\''; continue;
      case '"': value += '"'; continue;
      case '?': value += '?'; continue;
      case 'a': value += '\a'; continue;
      case 'b': value += '\b'; continue;
      case 'f': value += '\f'; continue;
      case 'n': value += '\n'; continue;
      case 'r': value += '\r'; continue;
      case 't': value += '\t'; continue;
      case 'v': value += '\v'; continue;
      default: break;
    }
    unsigned code = 0;
    if (e >= '0' && e <= '7') {
      code = e - '0';
      for (int digits = 1;
           digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7';
           ++digits) {
        code = code * 8 + (text[i++] - '0');
      }
    } else if (e == 'x') {
      if (i == text.size() || HexValue(text[i]) < 0) return std::nullopt;
      while (i < text.size() && HexValue(text[i]) >= 0) {
        code = code * 16 + HexValue(text[i++]);
        if (code > 0xff) return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
    if (code > 0xff) return std::nullopt;
    value += static_cast<char>(code);
  }
  return value;
}

TEST(EscapeForRecordTest, CReaderOfTheTestReadsCEscapes) {
  struct Case {
    std::string text;
    std::optional<std::string> value;
  } const cases[] = {
      // \x takes in every hexadecimal digit that follows.
      {"\\x1b", std::string("\x1b")},
      {"\\x0ab", std::string("\xab")},
      {"\\x1babc", std::nullopt},
      {"\\0337", std::string("\x1b" "7")},
      {"\\08", std::string("\0" "8", 2)},
      {"\\377", std::string("\xff")},
      {"\\400", std::nullopt},
      {"\\q", std::nullopt},
      {"a\\", std::nullopt},
      {"\\x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnescapeAsC(c.text), c.value) << c.text;
  }
}

// Random byte strings, heavy in control bytes, backslashes and the digits
// and letters that could extend an escape, read back by C's rules to
// exactly themselves. The seed is printed; a shuffled run takes gtest's, so
// --gtest_shuffle --gtest_random_seed=N replays it.
TEST(EscapeForRecordTest, RandomValuesReadBackByCRules) {
  uint32_t seed = testing::UnitTest::GetInstance()->random_seed();
  if (seed == 0) seed = std::random_device()();
  std::cout << "EscapeForRecord round trips with seed " << seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  static constexpr std::string_view kTricky =
      "\\\"'?0123456789abcdefABCDEFxnrtuU\x1b\x7f\t\n\r";
  std::uniform_int_distribution<int> length_of(0, 24);
  std::uniform_int_distribution<int> kind_of(0, 3);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::uniform_int_distribution<int> control_byte(0, 0x20);
  std::uniform_int_distribution<size_t> tricky_at(0, kTricky.size() - 1);
  int failures = 0;
  for (int round = 0; round < 20000 && failures < 5; ++round) {
    std::string value;
    for (int length = length_of(random); length > 0; --length) {
      switch (kind_of(random)) {
        case 0:
          value += static_cast<char>(any_byte(random));
          break;
        case 1: {
          const int byte = control_byte(random);
          value += static_cast<char>(byte == 0x20 ? 0x7f : byte);
          break;
        }
        default:
          value += kTricky[tricky_at(random)];
          break;
      }
    }
    const std::string shown = EscapeForRecord(value);
    bool plain = true;
    for (const char c : shown) {
      const unsigned char byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f) plain = false;
    }
    const std::optional<std::string> read = UnescapeAsC(shown);
    if (!plain || read != value) {
      ++failures;
      ADD_FAILURE() << "shown \"" << shown << "\" "
                    << (plain ? "" : "holds a control byte ")
                    << (read ? "reads back differently" : "is no C text");
    }
  }
}

}  // namespace
}  // namespace kelm_log

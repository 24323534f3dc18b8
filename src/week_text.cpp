// payroll-week's text: UTF-8 and Windows-1252, what the screen may be shown
// of a name, and the encodings that spreadsheets and Notepad save in.
#include <cstdint>
#include <numeric>
#include <sstream>

#include "week.h"

namespace {

void appendUtf8(std::string &out, std::uint32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
}

// Windows-1252 as UTF-8; its five unused bytes become the C1 controls of
// the same value, which shown() escapes.
std::string fromWindows1252(const std::string &text) {
  static const std::uint16_t high[32] = {
      0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
      0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  for (unsigned char c : text) {
    appendUtf8(out, c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c);
  }
  return out;
}

// What the screen is shown of a name: control characters, C1 controls and
// the marks that reorder text are escaped, so that no name can move the
// cursor, retitle the terminal or turn a line round. Bytes that are not
// UTF-8 are escaped too.
// \xHH for a byte or a control character, \uHHHH for any other.
std::string escape(std::uint32_t point) {
  std::string out = point < 0x100 ? "\\x" : "\\u";
  for (int shift = point < 0x100 ? 4 : 12; shift >= 0; shift -= 4) {
    out += "0123456789abcdef"[point >> shift & 0xF];
  }
  return out;
}

} // namespace

std::string trimmed(const std::string &text) {
  const char *space = " \t\r\n\v\f";
  std::size_t begin = text.find_first_not_of(space);
  if (begin == std::string::npos) {
    return "";
  }
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

bool validUtf8(const std::string &text) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    std::size_t more = c < 0x80                ? 0
                       : c >= 0xC2 && c < 0xE0 ? 1
                       : c >= 0xE0 && c < 0xF0 ? 2
                       : c >= 0xF0 && c < 0xF5 ? 3
                                               : 4;
    if (more == 4 || text.size() - i <= more) {
      return false;
    }
    std::uint32_t point = more == 0 ? c : c & (0x7F >> (more + 1));
    for (std::size_t k = 1; k <= more; ++k) {
      unsigned char next = text[i + k];
      if ((next >> 6) != 2) {
        return false;
      }
      point = point << 6 | (next & 0x3F);
    }
    if ((more == 2 && point < 0x800) ||
        (more == 3 && (point < 0x10000 || point > 0x10FFFF)) ||
        (point >= 0xD800 && point <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

std::string asUtf8(const std::string &text, bool windows1252) {
  return windows1252 ? fromWindows1252(text) : text;
}

std::string shown(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = text[i];
    std::size_t length = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                                          : 4;
    std::string piece = text.substr(i, length);
    if (length > 1 && (piece.size() < length || !validUtf8(piece))) {
      out += escape(c);
      i += 1;
      continue;
    }
    std::uint32_t point = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      point = point << 6 | (piece[k] & 0x3F);
    }
    bool control =
        point < 0x20 || point == 0x7F || (point >= 0x80 && point < 0xA0);
    bool reorders = point == 0x061C || point == 0x200E || point == 0x200F ||
                    (point >= 0x202A && point <= 0x202E) ||
                    (point >= 0x2066 && point <= 0x2069);
    out += control || reorders ? escape(point) : piece;
    i += length;
  }
  return out;
}

std::string quoted(const std::string &text, bool windows1252) {
  return "\"" + shown(asUtf8(text, windows1252)) + "\"";
}

// Text as a spreadsheet or Notepad saves it, as bytes for payroll: a UTF-8
// byte order mark is dropped, UTF-16 with one becomes UTF-8, anything else
// goes as it is. CARRY holds what a piece ends with that the next one
// completes (half a unit, or the first half of a pair); AT_END says that
// none follows.
void decode(int encoding, std::string bytes, std::string &carry, bool atEnd,
            std::string &out) {
  bytes.insert(0, carry);
  carry.clear();
  if (encoding == 0) {
    out += bytes;
    return;
  }
  auto unit = [&](std::size_t at) {
    unsigned char a = bytes[at], b = bytes[at + 1];
    return static_cast<std::uint32_t>(encoding == 1 ? (b << 8 | a)
                                                    : (a << 8 | b));
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t point = unit(i);
    bool high = point >= 0xD800 && point < 0xDC00;
    if (high && i + 3 >= bytes.size() && !atEnd) {
      break; // the pair ends in the next piece
    }
    if (high && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
        unit(i + 2) < 0xE000) {
      point = 0x10000 + ((point - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (point >= 0xD800 && point < 0xE000) {
      point = 0xFFFD;
    }
    appendUtf8(out, point);
  }
  carry = bytes.substr(i);
  if (atEnd && !carry.empty()) {
    appendUtf8(out, 0xFFFD);
    carry.clear();
  }
}

int encodingOf(const std::string &start, std::size_t &markLength) {
  markLength = start.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3
               : start.compare(0, 2, "\xFF\xFE") == 0 ||
                       start.compare(0, 2, "\xFE\xFF") == 0
                   ? 2
                   : 0;
  return markLength != 2 ? 0 : start[0] == '\xFF' ? 1 : 2;
}

std::string decoded(const std::string &bytes) {
  std::size_t mark = 0;
  int encoding = encodingOf(bytes, mark);
  std::string carry, out;
  decode(encoding, bytes.substr(mark), carry, true, out);
  return out;
}

std::uint64_t digest(const std::string &text, std::uint64_t from) {
  return std::accumulate(
      text.begin(), text.end(), from, [](std::uint64_t hash, char c) {
        return (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
      });
}

std::string decimal(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

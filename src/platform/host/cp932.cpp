#include "platform/host/cp932.hpp"

#include <cerrno>

namespace kavrin::platform {

CodesetConverter::CodesetConverter(const char* toCodeset, const char* fromCodeset)
    : cd_(::iconv_open(toCodeset, fromCodeset)) {}

CodesetConverter::~CodesetConverter() {
  if (cd_ != INVALID) ::iconv_close(cd_);
}

std::optional<std::string> CodesetConverter::convert(std::string_view bytes) {
  if (cd_ == INVALID) return std::nullopt;
  ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // every text starts afresh
  std::string in(bytes);
  // Three bytes out for each byte in hold any CP932 text in UTF-8; a longer result grows.
  std::string out(bytes.size() * 3 + 8, '\0');
  char* inPointer = in.data();
  std::size_t inLeft = in.size();
  std::size_t done = 0;
  bool closing = false;  // the text is through: the call that ends its shift state
  for (;;) {
    char* outPointer = out.data() + done;
    std::size_t outLeft = out.size() - done;
    const std::size_t result = closing ? ::iconv(cd_, nullptr, nullptr, &outPointer, &outLeft)
                                       : ::iconv(cd_, &inPointer, &inLeft, &outPointer, &outLeft);
    done = out.size() - outLeft;
    if (result == static_cast<std::size_t>(-1)) {
      if (errno != E2BIG) return std::nullopt;
      out.resize(out.size() * 2);
    } else if (closing) {
      break;
    } else {
      closing = true;
    }
  }
  out.resize(done);
  return out;
}

std::size_t utf8Length(std::uint8_t first) {
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

bool fitsAsUtf8Second(std::uint8_t first, std::uint8_t b) {
  switch (first) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return isUtf8Continuation(b);
  }
}

std::optional<char32_t> singleCodePoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::size_t size = utf8Length(byte(0));
  if (size == 0 || size != text.size()) return std::nullopt;
  if (size > 1 && !fitsAsUtf8Second(byte(0), byte(1))) return std::nullopt;
  // The first byte keeps its low 7, 5, 4 or 3 bits.
  char32_t point = byte(0) & (size == 1 ? 0x7Fu : 0xFFu >> (size + 1));
  for (std::size_t i = 1; i < size; ++i) {
    if (!isUtf8Continuation(byte(i))) return std::nullopt;
    point = (point << 6) | (byte(i) & 0x3Fu);
  }
  return point;
}

}  // namespace kavrin::platform

#include "conversion/path_name.hpp"

#include <array>
#include <vector>

#include "platform/dos.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::conversion {

namespace {

using platform::asciiUpper;
using platform::isLeadByte;

constexpr std::string_view FORBIDDEN = "\"+,:;<=>[]|*?";
constexpr std::size_t NAME_PART = 8;
constexpr std::size_t EXTENSION_PART = 3;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// One component in the making: its bytes, and where its extension stands.
struct Component {
  std::string bytes;
  bool dotted = false;          // a dot typed or put in
  bool dotInserted = false;     // the dot was put in after the eighth byte
  std::size_t nameBytes = 0;    // bytes before the dot
  std::size_t extensionCount = 0;

  bool isDotName() const { return bytes == "." || bytes == ".."; }
};

class Builder {
 public:
  // Adds one character (one byte, or a lead byte with its partner). False when the name breaks a rule.
  bool add(std::string_view character) {
    if (character.size() == 1 && character[0] == '.') return addDot();
    if (!current_.bytes.empty() && current_.bytes[0] == '.' && !current_.dotted) return false;
    if (current_.bytes == "." || current_.bytes == "..") return false;
    if (!current_.dotted) {
      if (current_.nameBytes + character.size() <= NAME_PART) {
        current_.bytes += character;
        current_.nameBytes += character.size();
        return true;
      }
      // The ninth byte starts the extension behind a dot put in after the eighth; a double-byte
      // character holding the ninth byte moves whole behind the dot and counts there as one byte.
      current_.bytes += '.';
      current_.dotted = current_.dotInserted = true;
      current_.bytes += character;
      current_.extensionCount = 1;
      return true;
    }
    // Bytes beyond the third are dropped without notice; a double-byte character that would
    // cross the limit goes whole, and the extension is full from there on.
    if (current_.extensionCount + character.size() > EXTENSION_PART) {
      current_.extensionCount = EXTENSION_PART;
      return true;
    }
    current_.bytes += character;
    current_.extensionCount += character.size();
    return true;
  }

  bool addDot() {
    if (current_.bytes.empty() || current_.bytes == ".") {
      if (current_.bytes.size() >= 2) return false;
      current_.bytes += '.';
      return true;
    }
    if (current_.bytes[0] == '.') return false;  // "..." or ".X."
    if (current_.dotted) return false;           // a second dot, also behind a put-in dot
    current_.bytes += '.';
    current_.dotted = true;
    return true;
  }

  // Ends the component at a separator or at the end of the name.
  bool endComponent() {
    std::string bytes = current_.bytes;
    const bool startsWithDot = !bytes.empty() && bytes[0] == '.';
    // Only a typed dot can be left with nothing behind it; a 2Eh that ends the component can
    // also be the partner of a lead byte.
    const bool emptyExtension = current_.dotted && current_.extensionCount == 0;
    current_ = Component{};
    if (bytes.empty()) return false;  // two separators in a row, or one at the end
    if (startsWithDot && bytes != "." && bytes != "..") return false;
    if (bytes == ".") return true;
    if (bytes == "..") {
      if (components_.empty()) return false;  // ".." at the root
      components_.pop_back();
      return true;
    }
    // OUT. names the same file as OUT: a dot with no extension behind it is not kept.
    if (emptyExtension) bytes.pop_back();
    components_.push_back(bytes);
    return true;
  }

  // The drive's current directory, read as Shift_JIS like a typed name: a trail byte 5Ch is no
  // separator and no trail byte changes case.
  void addDirectory(std::string_view directory) {
    std::string part;
    for (std::size_t i = 0; i < directory.size(); ++i) {
      const char c = directory[i];
      if (isLeadByte(static_cast<std::uint8_t>(c)) && i + 1 < directory.size()) {
        part += directory.substr(i, 2);
        ++i;
      } else if (isSeparator(c)) {
        if (!part.empty()) components_.push_back(part);
        part.clear();
      } else {
        part += asciiUpper(c);
      }
    }
    if (!part.empty()) components_.push_back(part);
  }

  std::string joined(char drive) const {
    std::string path{drive, ':'};
    for (const auto& component : components_) {
      path += '\\';
      path += component;
    }
    if (components_.empty()) path += '\\';
    return path;
  }

 private:
  Component current_;
  std::vector<std::string> components_;
};

}  // namespace

FullPath fullPathOf(std::string_view name, const DriveFacts& facts) {
  const auto invalid = FullPath{{}, BAD_FILE_NAME};
  char drive = facts.currentDrive;
  std::string_view rest = name;
  if (name.size() >= 2 && name[1] == ':') {
    drive = asciiUpper(name[0]);
    rest = name.substr(2);
  }
  if (!facts.driveExists || !facts.driveExists(drive)) return FullPath{{}, DEVICE_UNAVAILABLE};

  Builder builder;
  if (rest.empty() || !isSeparator(rest[0])) {
    if (facts.currentDirectory) builder.addDirectory(facts.currentDirectory(drive));
  }
  std::size_t i = 0;
  if (!rest.empty() && isSeparator(rest[0])) i = 1;
  for (; i < rest.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(rest[i]);
    if (isLeadByte(b)) {
      if (i + 1 >= rest.size()) return invalid;  // the name ends inside a double-byte character
      if (!builder.add(rest.substr(i, 2))) return invalid;
      ++i;
      continue;
    }
    const char c = rest[i];
    if (isSeparator(c)) {
      if (!builder.endComponent()) return invalid;
      continue;
    }
    if (b < 0x20 || FORBIDDEN.find(c) != std::string_view::npos) return invalid;
    const char u = asciiUpper(c);
    if (!builder.add(std::string_view(&u, 1))) return invalid;
  }
  if (!builder.endComponent()) return invalid;
  std::string path = builder.joined(drive);
  if (path.size() > FULL_PATH_LIMIT) return invalid;
  return FullPath{std::move(path), 0};
}

}  // namespace kavrin::conversion

// The name rules fed any typed name: a name that is accepted is a full path on A: below its root,
// with no "." or ".." left in it, no empty component, and none of the bytes a DOS name may not
// hold; lower-case letters are upper-cased; the full path typed again names itself. The same
// bytes also spell a name of a few chosen characters, whose full path a small model of the rules
// gives: the cut after eight bytes, the extension's three, the double-byte character dropped
// whole, "." and "..".
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "conversion/path_name.hpp"
#include "fuzz_checks.hpp"
#include "platform/machine/text_memory.hpp"

namespace {

using kavrin::fuzz::require;

constexpr std::string_view FORBIDDEN = "\"+,:;<=>[]|*?/";
constexpr std::array<std::string_view, 3> DIRECTORIES = {"", "SUB", "SUB\\DEEP"};

void requireSoundPath(const std::string& path) {
  require(path.size() <= kavrin::conversion::FULL_PATH_LIMIT, "a full path fits the DOS limit");
  require(path.size() >= 3 && path.compare(0, 3, "A:\\") == 0, "a full path starts at the root of A:");
  if (path.size() == 3) return;
  // Components by a forward scan: a lead byte and its partner are one character, whatever the
  // partner is, so a partner 5Ch is not a separator.
  std::string component;
  const auto endComponent = [&](bool last) {
    // Only a name that ends in a separator leaves an empty last component: it names no file.
    require(last || !component.empty(), "no empty component inside the path");
    require(component != "." && component != "..", "no . or .. component");
    require(component[0] != '.', "no component starts with a dot");
    component.clear();
  };
  for (std::size_t i = 3; i < path.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(path[i]);
    if (kavrin::platform::isLeadByte(b)) {
      require(i + 1 < path.size(), "no lone lead byte at the end");
      component += path.substr(i, 2);
      ++i;
      continue;
    }
    if (b == '\\') {
      endComponent(false);
      continue;
    }
    require(b >= 0x20 && FORBIDDEN.find(static_cast<char>(b)) == std::string_view::npos, "no forbidden byte");
    require(!(b >= 'a' && b <= 'z'), "letters are upper case");
    component += static_cast<char>(b);
  }
  endComponent(true);
}


// The characters the model's names are spelled with: letters in both cases, a digit, the dot,
// both separators, double-byte characters (one whose partner is 5Ch, which separates nothing), a
// forbidden byte and a lone lead byte.
constexpr std::array<std::string_view, 13> MODEL_CHARACTERS = {
    "a", "B", "z", "7", ".", ".", "\\", "/", "\x82\xA0", "\x88\x9F", "\x81\x5C", "*", "\x82"};

bool isSeparatorCharacter(std::string_view c) { return c == "\\" || c == "/"; }

std::string upper(std::string_view c) {
  std::string u(c);
  if (u.size() == 1 && u[0] >= 'a' && u[0] <= 'z') u[0] = static_cast<char>(u[0] - 'a' + 'A');
  return u;
}

// One component by the rules, from its characters; nothing when it makes the name invalid.
std::optional<std::string> modelComponent(const std::vector<std::string_view>& chars) {
  std::size_t dots = 0;
  for (const auto c : chars) dots += c == "." ? 1 : 0;
  if (chars.empty() || chars[0] == "." || dots > 1) return std::nullopt;
  std::vector<std::string_view> name;
  std::vector<std::string_view> extension;
  bool moved = false;  // the extension's first character came from behind the eighth byte
  std::size_t nameBytes = 0;
  bool inExtension = false;
  for (const auto c : chars) {
    if (c == ".") {
      inExtension = true;
    } else if (inExtension) {
      extension.push_back(c);
    } else if (nameBytes + c.size() <= 8) {
      name.push_back(c);
      nameBytes += c.size();
    } else {
      // The ninth byte: a dot goes in, and a dot typed after it is one too many.
      if (dots > 0) return std::nullopt;
      inExtension = moved = true;
      extension.push_back(c);
    }
  }
  std::string component;
  for (const auto c : name) component += upper(c);
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const std::size_t width = moved && i == 0 ? 1 : extension[i].size();
    if (count + width > 3) break;
    kept += upper(extension[i]);
    count += width;
  }
  if (!kept.empty()) component += "." + kept;
  return component;
}

// The full path of `chars` typed in `directory`, by the model; nothing for an invalid name.
std::optional<std::string> modelPath(const std::vector<std::string_view>& chars, std::string_view directory) {
  std::vector<std::string> components;
  std::size_t start = 0;
  if (!chars.empty() && isSeparatorCharacter(chars[0])) {
    start = 1;
  } else {
    for (std::size_t from = 0; from < directory.size();) {
      const std::size_t to = std::min(directory.find('\\', from), directory.size());
      components.emplace_back(directory.substr(from, to - from));
      from = to + 1;
    }
  }
  for (const auto c : chars) {
    if (c == "*" || c == "\x82") return std::nullopt;  // a forbidden byte; a name ending in a lead byte
  }
  std::vector<std::string_view> component;
  for (std::size_t i = start; i <= chars.size(); ++i) {
    if (i < chars.size() && !isSeparatorCharacter(chars[i])) {
      component.push_back(chars[i]);
      continue;
    }
    const bool dotName = component.size() == 1 && component[0] == ".";
    const bool dotDotName = component.size() == 2 && component[0] == "." && component[1] == ".";
    if (dotDotName) {
      if (components.empty()) return std::nullopt;
      components.pop_back();
    } else if (!dotName) {
      const auto made = modelComponent(component);
      if (!made) return std::nullopt;
      components.push_back(*made);
    }
    component.clear();
  }
  std::string path = "A:";
  for (const auto& c : components) path += "\\" + c;
  if (components.empty()) path += "\\";
  if (path.size() > kavrin::conversion::FULL_PATH_LIMIT) return std::nullopt;
  return path;
}

// True when some component's extension holds more than three bytes: only a double-byte character
// moved behind the dot, which counts one there, makes one so.
bool longExtension(const std::string& path) {
  std::size_t count = 0;
  bool inExtension = false;
  for (std::size_t i = 3; i < path.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(path[i]);
    const std::size_t width = kavrin::platform::isLeadByte(b) && i + 1 < path.size() ? 2 : 1;
    const char c = path[i];
    i += width - 1;
    if (width == 1 && c == '\\') {
      inExtension = false;
      count = 0;
    } else if (width == 1 && c == '.') {
      inExtension = true;
    } else if (inExtension && (count += width) > 3) {
      return true;
    }
  }
  return false;
}

// The full path typed as a name names itself; where a moved character left an extension of four
// bytes, typing it cuts that extension once, and from then on it names itself.
// (The root itself, "A:\", names no file: typed, it is refused.)
void requireFixpoint(const std::string& path, const kavrin::conversion::DriveFacts& facts) {
  if (path.size() == 3) return;
  const kavrin::conversion::FullPath again = kavrin::conversion::fullPathOf(path, facts);
  require(again.ok(), "a full path is a valid name");
  if (!longExtension(path)) {
    require(again.path == path, "a full path names itself");
  } else {
    require(kavrin::conversion::fullPathOf(again.path, facts).path == again.path, "a cut full path names itself");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string directory(DIRECTORIES[in.ConsumeIntegralInRange<std::size_t>(0, DIRECTORIES.size() - 1)]);
  const std::string name = in.ConsumeRemainingBytesAsString();
  // The same bytes spell a name of the model's characters; a lone lead byte only at its end
  // (anywhere else it would take the next byte as its partner).
  std::vector<std::string_view> chars;
  for (const char b : name) chars.push_back(MODEL_CHARACTERS[static_cast<std::uint8_t>(b) % (MODEL_CHARACTERS.size() - 1)]);
  if (!name.empty() && (static_cast<std::uint8_t>(name.back()) & 0x80) != 0) chars.push_back(MODEL_CHARACTERS.back());
  std::string spelled;
  for (const auto c : chars) spelled += c;
  kavrin::conversion::DriveFacts facts;
  facts.currentDrive = 'A';
  facts.driveExists = [](char drive) { return drive == 'A'; };
  facts.currentDirectory = [&directory](char) { return directory; };
  const kavrin::conversion::FullPath full = kavrin::conversion::fullPathOf(name, facts);
  if (full.ok()) {
    requireSoundPath(full.path);
    requireFixpoint(full.path, facts);
  } else {
    require(full.path.empty(), "a refused name has no path");
  }
  const kavrin::conversion::FullPath modelled = kavrin::conversion::fullPathOf(spelled, facts);
  const std::optional<std::string> expected = modelPath(chars, directory);
  require(modelled.ok() == expected.has_value(), "a name is accepted exactly when the model accepts it");
  if (expected) require(modelled.path == *expected, "the full path is the model's");
  if (modelled.ok()) requireFixpoint(modelled.path, facts);
  return 0;
}

// The name rules fed any typed name: a name that is accepted is a full path on A: below its root,
// with no "." or ".." left in it, no empty component, and none of the bytes a DOS name may not
// hold; lower-case letters are upper-cased.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string directory(DIRECTORIES[in.ConsumeIntegralInRange<std::size_t>(0, DIRECTORIES.size() - 1)]);
  const std::string name = in.ConsumeRemainingBytesAsString();
  kavrin::conversion::DriveFacts facts;
  facts.currentDrive = 'A';
  facts.driveExists = [](char drive) { return drive == 'A'; };
  facts.currentDirectory = [&directory](char) { return directory; };
  const kavrin::conversion::FullPath full = kavrin::conversion::fullPathOf(name, facts);
  if (full.ok()) {
    requireSoundPath(full.path);
  } else {
    require(full.path.empty(), "a refused name has no path");
  }
  return 0;
}

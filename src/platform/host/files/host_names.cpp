#include "platform/host/files/host_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/host/files/beneath.hpp"
#include "platform/machine/text_memory.hpp"

namespace kavrin::platform {

namespace {

class DirectoryStream {
 public:
  // Takes `fd`, a directory opened for reading.
  explicit DirectoryStream(int fd) : dir_(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    // fdopendir takes over the descriptor only when it succeeds, so after a failure it must be
    // closed here.
    if (dir_ == nullptr && fd >= 0) ::close(fd);
  }
  ~DirectoryStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirectoryStream(const DirectoryStream&) = delete;
  DirectoryStream& operator=(const DirectoryStream&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// One directory entry that stands for `name`: the exact name when it exists, else the first
// entry equal to it ignoring ASCII letter case.
struct Match {
  // No name with a hostErrno of 0 means the listing was read to its end without a match.
  std::optional<std::string> name;
  int hostErrno = 0;
};

// `directory` is open for reading, beneath the root; the entry itself is only looked at, never
// followed.
Match matchEntry(int directory, const std::string& name) {
  struct stat st {};
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return {name, 0};
  // closedir also closes the stream's descriptor, so the stream gets a duplicate and the caller
  // still closes its own.
  DirectoryStream stream(::dup(directory));
  if (stream.get() == nullptr) return {std::nullopt, errno};
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view entryName(entry->d_name);
    if (entryName == "." || entryName == "..") continue;
    if (equalIgnoringAsciiCase(entryName, name)) return {std::string(entryName), 0};
  }
  return {std::nullopt, errno};
}

// Cuts "A:\DIR\NAME.EXT" into its components, scanning forward so that a 5Ch trail byte stays
// inside its double-byte character.
std::optional<std::vector<std::string_view>> componentsOf(std::string_view fullPath) {
  if (fullPath.size() < 3 || fullPath[0] != DRIVE || fullPath[1] != ':' || fullPath[2] != '\\') return std::nullopt;
  std::vector<std::string_view> components;
  std::size_t start = 3;
  // Runs one past the last byte so that the final component is pushed too; "A:\" gives a single
  // empty component, which resolve refuses.
  for (std::size_t i = 3; i <= fullPath.size(); ++i) {
    if (i == fullPath.size() || fullPath[i] == '\\') {
      components.push_back(fullPath.substr(start, i - start));
      start = i + 1;
    } else if (isLeadByte(static_cast<std::uint8_t>(fullPath[i])) && i + 1 < fullPath.size()) {
      ++i;
    }
  }
  return components;
}

}  // namespace

HostNames::HostNames(const std::string& root) : rootFd_(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

int HostNames::open(const Resolved& resolved, int flags, mode_t mode) const {
  return beneath_.open(rootFd_.get(), resolved.relativePath, flags, mode);
}

std::string HostNames::displayName(std::string_view fullPath) {
  if (fullPath.size() >= 3 && fullPath[0] == DRIVE && fullPath[1] == ':' && fullPath[2] == '\\') fullPath.remove_prefix(3);
  if (std::optional<std::string> converted = hostName(fullPath)) {
    // Every byte of a converted character is 80h or above: a 5Ch left is a separator.
    std::replace(converted->begin(), converted->end(), '\\', '/');
    return *converted;
  }
  std::string name;
  for (std::size_t i = 0; i < fullPath.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(fullPath[i]);
    if (b < 0x80) {
      name += b == '\\' ? '/' : static_cast<char>(b);
      continue;
    }
    name += '?';
    if (isLeadByte(b)) ++i;
  }
  return name;
}

std::optional<std::string> HostNames::hostName(std::string_view component) {
  if (std::all_of(component.begin(), component.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(component);
  }
  return toUtf8_.convert(component);
}

Resolved HostNames::resolve(std::string_view fullPath, bool forCreate) {
  const auto components = componentsOf(fullPath);
  if (!components) return {{}, DosError::INVALID_DRIVE, 0};
  std::string path;  // below the root
  for (std::size_t i = 0; i < components->size(); ++i) {
    const std::string_view component = (*components)[i];
    const bool last = i + 1 == components->size();
    if (component.empty() || component == "." || component == "..") return {{}, DosError::PATH_NOT_FOUND, 0};
    const auto name = hostName(component);
    if (!name || name->find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      return {{}, DosError::BAD_NAME, 0};
    }
    const int directory = beneath_.open(rootFd_.get(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    const Match match = directory < 0 ? Match{std::nullopt, errno} : matchEntry(directory, *name);
    if (directory >= 0) ::close(directory);
    if (match.name) {
      path += (path.empty() ? "" : "/") + *match.name;
    } else if (match.hostErrno != 0 && match.hostErrno != ENOENT && match.hostErrno != ENOTDIR) {
      return {{}, DosError::NONE, match.hostErrno};
    } else if (match.hostErrno != 0 || !last) {
      return {{}, DosError::PATH_NOT_FOUND, 0};
    } else if (forCreate) {
      path += (path.empty() ? "" : "/") + *name;
    } else {
      return {{}, DosError::FILE_NOT_FOUND, 0};
    }
  }
  return {path, DosError::NONE, 0};
}

}  // namespace kavrin::platform

#include "platform/host/host_settings.hpp"

#include <algorithm>

namespace kavrin::platform {

HostSettings HostSettings::from(const std::function<const char*(const char* name)>& lookUp) {
  HostSettings settings;
  for (std::size_t i = 0; i < ENVIRONMENT_VARIABLES.size(); ++i) {
    if (const char* value = lookUp(ENVIRONMENT_VARIABLES[i].name)) settings.values_[i] = value;
  }
  return settings;
}

std::string environmentHelp(std::size_t indent) {
  std::string help;
  for (std::size_t i = 0; i < ENVIRONMENT_VARIABLES.size(); ++i) {
    const std::string_view meaning = ENVIRONMENT_VARIABLES[i].meaning;
    help += i > 0 && ENVIRONMENT_VARIABLES[i - 1].meaning == meaning ? ", " : "  ";
    help += ENVIRONMENT_VARIABLES[i].name;
    if (i + 1 < ENVIRONMENT_VARIABLES.size() && ENVIRONMENT_VARIABLES[i + 1].meaning == meaning) continue;
    help += '\n';
    for (std::size_t start = 0; start < meaning.size();) {
      const std::size_t end = std::min(meaning.find('\n', start), meaning.size());
      help.append(indent, ' ').append(meaning.substr(start, end - start)) += '\n';
      start = end + 1;
    }
  }
  return help;
}

}  // namespace kavrin::platform

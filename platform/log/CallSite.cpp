#include "platform/log/CallSite.hpp"

#include <cstring>
#include <string_view>

namespace platform::log {

namespace {

/// The repository root: given by the build, else taken from this file's own
/// path as it was compiled.
std::string_view sourceRoot() {
  static const std::string root = [] {
#ifdef PLATFORM_SOURCE_ROOT
    return std::string(PLATFORM_SOURCE_ROOT);
#else
    std::string_view self = __FILE__;
    constexpr std::string_view tail = "platform/log/CallSite.cpp";
    if (self.size() >= tail.size() && self.substr(self.size() - tail.size()) == tail) {
      return std::string(self.substr(0, self.size() - tail.size()));
    }
    return std::string();
#endif
  }();
  return root;
}

/// A compiler may be handed a source as a path relative to the build
/// directory (ccache writes "../module/File.cpp" for every path under its
/// base directory): without its leading "./" and "../" steps such a path is
/// relative to the repository root, since build directories sit inside it.
std::string_view withoutLeadingSteps(std::string_view path) {
  for (;;) {
    if (path.substr(0, 2) == "./") path.remove_prefix(2);
    else if (path.substr(0, 3) == "../") path.remove_prefix(3);
    else return path;
  }
}

/// Whether `name` is one of the repository's top-level directories (given by
/// the build as "Quarn:TavrinKit:platform:...").
bool isModuleName(std::string_view name) {
#ifdef PLATFORM_SOURCE_MODULES
  std::string_view list = PLATFORM_SOURCE_MODULES;
  while (!list.empty()) {
    auto colon = list.find(':');
    if (list.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
#else
  (void)name;
#endif
  return false;
}

/// The last directory of `directories` that names one of the repository's
/// modules, or an empty view.
std::string_view lastModuleDirectory(std::string_view directories) {
  while (!directories.empty()) {
    auto slash = directories.rfind('/');
    auto name = slash == std::string_view::npos ? directories : directories.substr(slash + 1);
    if (!name.empty() && isModuleName(name)) return name;
    if (slash == std::string_view::npos) break;
    directories = directories.substr(0, slash);
  }
  return {};
}

std::string_view stem(std::string_view file) {
  auto dot = file.rfind('.');
  return dot == std::string_view::npos ? file : file.substr(0, dot);
}

}  // namespace

std::string CallSite::fileIDForPath(const char* path) {
  std::string_view p = path ? path : "";
  auto root = sourceRoot();
  std::string_view module;
  std::string_view file;
  auto lastSlash = p.rfind('/');
  file = lastSlash == std::string_view::npos ? p : p.substr(lastSlash + 1);
  const auto firstComponent = [](std::string_view rest) {
    auto slash = rest.find('/');
    return slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
  };
  if (!root.empty() && p.size() > root.size() && p.substr(0, root.size()) == root) {
    module = firstComponent(p.substr(root.size()));
  } else if (!p.empty() && p.front() != '/') {
    module = firstComponent(withoutLeadingSteps(p));
  } else if (lastSlash != std::string_view::npos) {
    // Outside this checkout: most often another checkout of the same tree,
    // whose object a shared compiler cache handed back (the path is the one
    // that build saw). Its module is the repository's own directory in the
    // path; a path with none names its parent directory.
    auto parent = p.substr(0, lastSlash);
    module = lastModuleDirectory(parent);
    if (module.empty()) {
      auto parentSlash = parent.rfind('/');
      module = parentSlash == std::string_view::npos ? parent : parent.substr(parentSlash + 1);
    }
  }
  std::string out;
  if (!module.empty()) {
    out.append(module);
    out.push_back('/');
  }
  out.append(stem(file));
  return out;
}

std::string CallSite::bareFunctionName(const char* signature) {
  std::string_view s = signature ? signature : "";
  // The name ends at the first "(" outside template arguments.
  int depth = 0;
  std::size_t end = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 0) --depth;
    } else if (c == '(' && depth == 0) {
      end = i;
      break;
    }
  }
  auto head = s.substr(0, end);
  // Drop template arguments written after the name.
  while (!head.empty() && head.back() == '>') {
    int d = 0;
    std::size_t i = head.size();
    while (i > 0) {
      --i;
      if (head[i] == '>') ++d;
      if (head[i] == '<' && --d == 0) break;
    }
    head = head.substr(0, i);
  }
  // The last qualified component, after the return type.
  std::size_t start = 0;
  depth = 0;
  for (std::size_t i = 0; i < head.size(); ++i) {
    char c = head[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    if (depth == 0 && (c == ' ' || c == '*' || c == '&')) start = i + 1;
    if (depth == 0 && c == ':' && i + 1 < head.size() && head[i + 1] == ':') start = i + 2;
  }
  auto name = head.substr(start);
  if (name.empty()) return "unknown()";
  return std::string(name) + "()";
}

std::string CallSite::fileID() const { return fileIDForPath(location_.file_name()); }

std::string CallSite::function() const {
  if (function_) return function_;
  return bareFunctionName(location_.function_name());
}

std::string CallSite::prefix() const {
  return "[" + fileID() + ":" + std::to_string(line()) + " " + function() + "]";
}

}  // namespace platform::log

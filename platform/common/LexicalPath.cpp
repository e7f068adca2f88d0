/*
 * Splits the current folder, then the name, at each "/" into one shared list where ".." drops the
 * last component, and joins the list with a "/" before each component.
 */
#include "platform/common/LexicalPath.h"

#include <vector>

namespace vt {

namespace {

// Applies the components of `path` to `parts`; returns whether the last one names a folder.
bool Apply(std::string_view path, std::vector<std::string_view>& parts) {
  bool endsInFolder = false;
  std::size_t start = 0;
  // Running up to the size itself also visits the piece after the last slash, so "a/" ends with an
  // empty piece and counts as a folder.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    endsInFolder = part.empty() || part == "." || part == "..";
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  return endsInFolder;
}

}  // namespace

std::string LexicalFullPath(std::string_view currentFolder, std::string_view name) {
  std::vector<std::string_view> parts;
  bool endsInFolder;
  if (!name.empty() && name.front() == '/') {
    endsInFolder = Apply(name, parts);
  } else {
    Apply(currentFolder, parts);
    // Only the name decides the trailing slash: "/x/y" with "../z" gives "/x/z", with ".." gives
    // "/x/", and with an empty name gives "/x/y/".
    endsInFolder = name.empty() || Apply(name, parts);
  }
  std::string result;
  for (std::string_view part : parts) {
    result.push_back('/');
    result.append(part);
  }
  if (result.empty() || endsInFolder) result.push_back('/');
  return result;
}

}  // namespace vt

// Full paths worked out from their text alone, for systems whose paths use "/" only.
#pragma once

#include <string>
#include <string_view>

namespace vt {

// `name` made absolute against `currentFolder` (itself absolute) by text alone: "." and ".."
// resolved ("/.." stays "/"), repeated "/" collapsed, links not followed. A name that ends in a
// folder ("/", "." or "..") keeps one trailing "/" (the root is just "/"), so that a file name
// followed by "/" does not turn into that file.
std::string LexicalFullPath(std::string_view currentFolder, std::string_view name);

}  // namespace vt

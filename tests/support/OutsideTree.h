// What a folder tree is down to the times of its entries, for tests that must prove nothing
// reached it: every entry below the root (folders and links too), by relative path.
#pragma once

#include <map>
#include <string>

namespace tsn::test {

// One entry: its kind ("file", "folder", "link"), a file's bytes or a link's target, its last
// write time and permissions, as a text that compares equal only when nothing changed.
using OutsideTree = std::map<std::string, std::string>;  // key: relative path with "/"

OutsideTree ReadOutsideTree(const std::u16string& root);

}  // namespace tsn::test

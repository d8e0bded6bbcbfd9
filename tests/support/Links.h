// Symbolic and hard links, for tests of how planted links are handled.
#pragma once

#include <string>

namespace tsn::test {

// Makes `at` a symbolic link to `target`; false when this system or user cannot make one.
bool MakeSymlink(const std::u16string& target, const std::u16string& at);

// Makes `at` a second name of the existing file `existing`; false when that cannot be done.
bool MakeHardLink(const std::u16string& existing, const std::u16string& at);

}  // namespace tsn::test

// Test programs double as helper processes for tests that start programs: when the environment
// variable TSN_TEST_HELPER is set, main() runs the helper it names instead of the tests.
//   "sleep:<ms>"      waits that long, then exits with 0;
//   "record:<path>"   writes one line per argument ("arg=..."), the working folder ("cwd=...")
//                     and whether TESSARINE_ZK_PASSWORD is set ("zk=set" / "zk=unset") to
//                     <path>, through <path>.tmp and a rename, then exits with 0.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "tests/support/ScopedEnv.h"

namespace tsn::test {

constexpr char kHelperVariable[] = "TSN_TEST_HELPER";

// The helper's exit code when one was asked for, else nothing (run the tests).
std::optional<int> RunChildHelperIfAsked(int argc, char** argv);

// The whole content of the file at `path`, or nothing when it cannot be read.
std::optional<std::string> ReadFileText(const std::u16string& path);

// Waits until the file at `path` exists and returns its content; nothing after `timeout`.
std::optional<std::string> WaitForFile(const std::u16string& path,
                                       std::chrono::milliseconds timeout);

}  // namespace tsn::test

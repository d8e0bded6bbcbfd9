// Readable names for table-driven GoogleTest cases, made from a case's description.
#pragma once

#include <string>

namespace tsn::test {

// "stored sizes differ" -> "StoredSizesDiffer": letters and digits kept, each word capitalised.
std::string CaseName(const std::string& description);

// For INSTANTIATE_TEST_SUITE_P over records with a `what` description.
struct NameFromWhat {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return CaseName(info.param.what) + "_" + std::to_string(info.index);
  }
};

}  // namespace tsn::test

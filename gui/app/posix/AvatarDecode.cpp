// No imaging component here: the loader fetches and caches avatars, but none is shown.
#include "gui/app/AvatarImage.h"

namespace tsn {

bool DecodeAvatarImage(const std::vector<uint8_t>&, AvatarImage&, std::string& err) {
  err = "WIC 工厂不可用";
  return false;
}

}  // namespace tsn

/*
 * Maps list positions to letters by offset from 'D': entry 1 is 'E', entry 22 is 'Z', and entry 0
 * is automatic.
 */
#include "gui/dialogs/AppSettings.h"

namespace tsn {

std::u16string DriveListText(int index) {
  if (index == 0) return u"自动（Z: 起逆序选空闲）";
  return {static_cast<char16_t>(u'D' + index), u':'};
}

int DriveListIndex(char16_t letter) {
  return letter >= u'E' && letter <= u'Z' ? letter - u'D' : 0;
}

char16_t DriveListLetter(int index) {
  return index >= 1 && index < kDriveListSize ? static_cast<char16_t>(u'D' + index) : 0;
}

}  // namespace tsn

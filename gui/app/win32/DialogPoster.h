// Background work's records to a progress dialog: the dialog takes each record from lParam and
// deletes it; a record whose message cannot be posted (the dialog is gone) is freed here.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

namespace tsn {

template <class T>
bool PostToDialog(HWND dialog, UINT message, std::unique_ptr<T> record) {
  if (!record || !PostMessageW(dialog, message, 0, reinterpret_cast<LPARAM>(record.get()))) {
    return false;
  }
  record.release();  // the dialog owns it now
  return true;
}

template <class T>
std::function<bool(std::unique_ptr<T>)> DialogPoster(HWND dialog, UINT message) {
  return [dialog, message](std::unique_ptr<T> record) {
    return PostToDialog(dialog, message, std::move(record));
  };
}

}  // namespace tsn

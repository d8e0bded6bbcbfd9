// Background work's records to a progress dialog, through the registry of posted records that
// the dialog's run shares with its senders: the dialog takes each record back from there. Each
// sender keeps the registry alive, so a record posted as the dialog ends, or after it is gone,
// is freed with the registry; a record whose message cannot be posted is freed at once.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <utility>

#include "gui/app/win32/WindowResultPoster.h"
#include "gui/toolkit/PostedRecords.h"

namespace tsn {

template <class T>
std::function<bool(std::unique_ptr<T>)> DialogPoster(HWND dialog, UINT message,
                                                     std::shared_ptr<PostedRecords<T>> records) {
  return [dialog, message, records = std::move(records)](std::unique_ptr<T> record) {
    return PostToWindow(dialog, message, *records, std::move(record));
  };
}

}  // namespace tsn

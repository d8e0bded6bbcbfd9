/*
 * Holds the one window-operations table in use; while none is installed (null), both accessors
 * fall back to the platform's native table.
 */
#include "gui/toolkit/WindowOps.h"

namespace tsn {
namespace {

const ui_window_ops* installed = nullptr;

}  // namespace

const ui_window_ops& ui_ops() {
  return installed != nullptr ? *installed : *ui_window_ops_native();
}

const ui_window_ops* ui_window_ops_set(const ui_window_ops* ops) {
  const ui_window_ops* previous = installed != nullptr ? installed : ui_window_ops_native();
  installed = ops;
  return previous;
}

}  // namespace tsn

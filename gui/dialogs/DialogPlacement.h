// Where a dialog goes so that it is centred on the work area of the primary monitor.
#pragma once

namespace tsn {

struct DlgPoint {
  int x = 0;
  int y = 0;
};

// The top-left corner of a window of `width` × `height` centred in the work area (screen
// pixels). The halves truncate toward zero, so a window larger than the work area gets a
// negative offset from its left or top edge and stays centred.
DlgPoint CenteredOrigin(int workLeft, int workTop, int workRight, int workBottom, int width,
                        int height);

}  // namespace tsn

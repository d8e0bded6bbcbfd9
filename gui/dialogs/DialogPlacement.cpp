/*
 * Computes the top-left corner that centres a window of a given size inside a work rectangle.
 */
#include "gui/dialogs/DialogPlacement.h"

namespace tsn {

DlgPoint CenteredOrigin(int workLeft, int workTop, int workRight, int workBottom, int width,
                        int height) {
  return {workLeft + ((workRight - workLeft) - width) / 2,
          workTop + ((workBottom - workTop) - height) / 2};
}

}  // namespace tsn

/*
 * Builds each icon as up to two Direct2D path geometries, one filled and one stroked, by running
 * the same per-icon drawing code twice with a Shape that knows which pass it is in. Coordinates
 * are on a 24-unit grid. ui_icons_init needs the Direct2D factory to exist, and ui_icons_uninit
 * releases everything. Drawing scales the grid to the requested size, fills the fill geometry and
 * then strokes the stroke geometry in the same colour.
 */
#include "gui/toolkit/win32/Icons.h"

#include <cmath>
#include <initializer_list>

namespace tsn {
namespace {

// A null member means that pass emitted no figures or could not be built, and drawing skips it.
struct IconEntry {
  ID2D1PathGeometry* fill;
  ID2D1PathGeometry* stroke;
};

IconEntry icons[UI_ICON_COUNT];

struct Pt {
  float x;
  float y;
};

constexpr float kPi = 3.14159265358979f;

// Emits the figures of one pass into a sink and counts them.
class Shape {
 public:
  Shape(ID2D1GeometrySink* sink, bool stroke) : sink_(sink), stroke_(stroke) {}
  bool Stroke() const { return stroke_; }
  int Figures() const { return figures_; }

  // Adds one figure through the points in order, so the list must hold at least one point. A
  // closed figure begins filled and ends closed; an open one begins hollow, so a fill leaves it
  // out.
  void Poly(std::initializer_list<Pt> points, bool closed) {
    const Pt* p = points.begin();
    sink_->BeginFigure(D2D1_POINT_2F{p->x, p->y},
                       closed ? D2D1_FIGURE_BEGIN_FILLED : D2D1_FIGURE_BEGIN_HOLLOW);
    for (++p; p != points.end(); ++p) sink_->AddLine(D2D1_POINT_2F{p->x, p->y});
    sink_->EndFigure(closed ? D2D1_FIGURE_END_CLOSED : D2D1_FIGURE_END_OPEN);
    ++figures_;
  }
  void Line(float x0, float y0, float x1, float y1) { Poly({{x0, y0}, {x1, y1}}, false); }
  void Box(float l, float t, float r, float b) { Poly({{l, t}, {r, t}, {r, b}, {l, b}}, true); }
  // A full circle made of two clockwise half arcs, from the top point to the bottom and back,
  // closed into one filled figure.
  void Circle(float cx, float cy, float r) {
    sink_->BeginFigure(D2D1_POINT_2F{cx, cy - r}, D2D1_FIGURE_BEGIN_FILLED);
    ArcTo(cx, cy + r, r, D2D1_SWEEP_DIRECTION_CLOCKWISE, D2D1_ARC_SIZE_SMALL);
    ArcTo(cx, cy - r, r, D2D1_SWEEP_DIRECTION_CLOCKWISE, D2D1_ARC_SIZE_SMALL);
    sink_->EndFigure(D2D1_FIGURE_END_CLOSED);
    ++figures_;
  }
  // An open arc from angle a0 to a1 in degrees with y pointing down, so growing angles turn
  // clockwise on screen. Example: Arc(12, 8, 4, 180, 360) runs from (8, 8) through (12, 4) to (16,
  // 8). A span over 180 degrees takes the large arc.
  void Arc(float cx, float cy, float r, float a0, float a1) {
    const float r0 = a0 * kPi / 180.0f;
    const float r1 = a1 * kPi / 180.0f;
    sink_->BeginFigure(D2D1_POINT_2F{cx + r * std::cos(r0), cy + r * std::sin(r0)},
                       D2D1_FIGURE_BEGIN_HOLLOW);
    ArcTo(cx + r * std::cos(r1), cy + r * std::sin(r1), r,
          a0 < a1 ? D2D1_SWEEP_DIRECTION_CLOCKWISE : D2D1_SWEEP_DIRECTION_COUNTER_CLOCKWISE,
          std::fabs(a1 - a0) > 180.0f ? D2D1_ARC_SIZE_LARGE : D2D1_ARC_SIZE_SMALL);
    sink_->EndFigure(D2D1_FIGURE_END_OPEN);
    ++figures_;
  }

 private:
  void ArcTo(float x, float y, float r, D2D1_SWEEP_DIRECTION sweep, D2D1_ARC_SIZE size) {
    const D2D1_ARC_SEGMENT arc{D2D1_POINT_2F{x, y}, D2D1_SIZE_F{r, r}, 0.0f, sweep, size};
    sink_->AddArc(&arc);
  }

  ID2D1GeometrySink* sink_;
  bool stroke_;
  int figures_ = 0;
};

void Speaker(Shape& s) {
  s.Poly({{3.5f, 9.5f}, {7, 9.5f}, {11.5f, 5.5f}, {11.5f, 18.5f}, {7, 14.5f}, {3.5f, 14.5f}},
         true);
}

// Lid arcs of radius sqrt(162) ≈ 12.73, centred 9 units below and above the eye line. The upper
// arc runs from 225 to 315 degrees, from (3, 12) to (21, 12), and peaks at y ≈ 8.27. The lower arc
// runs back from 135 to 45 degrees and dips to y ≈ 15.73.
void EyeOutline(Shape& s) {
  const float r = std::sqrt(162.0f);
  s.Arc(12, 21, r, 225, 315);
  s.Arc(12, 3, r, 135, 45);
}

// The figures of icon `index` for one pass.
void Emit(int index, Shape& s) {
  // f is true on the fill pass. Each case emits only the figures of its current pass, so an icon
  // with nothing for a pass gets no geometry for it: PLAY has only a fill and FOLDER only a
  // stroke.
  const bool f = !s.Stroke();
  switch (index) {
    case UI_ICON_PLAY:
      if (f) s.Poly({{8, 5.5f}, {18.5f, 12}, {8, 18.5f}}, true);
      break;
    case UI_ICON_PAUSE:
      if (f) s.Box(7, 5.5f, 10.5f, 18.5f), s.Box(13.5f, 5.5f, 17, 18.5f);
      break;
    case UI_ICON_STOP:
      if (f) s.Box(6.5f, 6.5f, 17.5f, 17.5f);
      break;
    case UI_ICON_PREV:
      if (f) s.Box(6, 6, 8.5f, 18), s.Poly({{18, 6}, {18, 18}, {9.5f, 12}}, true);
      break;
    case UI_ICON_NEXT:
      if (f) s.Poly({{6, 6}, {14.5f, 12}, {6, 18}}, true), s.Box(15.5f, 6, 18, 18);
      break;
    case UI_ICON_LAST:
      if (f) s.Poly({{4, 6}, {16, 12}, {4, 18}}, true), s.Box(18, 6, 20.5f, 18);
      break;
    case UI_ICON_VOLUME_HIGH:
      if (f) Speaker(s);
      else s.Arc(12, 12, 4, -45, 45), s.Arc(12, 12, 7.5f, -50, 50);
      break;
    case UI_ICON_VOLUME_LOW:
      if (f) Speaker(s);
      else s.Arc(12, 12, 4, -45, 45);
      break;
    case UI_ICON_MUTE:
      if (f) Speaker(s);
      else s.Line(15, 9.5f, 20, 14.5f), s.Line(20, 9.5f, 15, 14.5f);
      break;
    case UI_ICON_CAST:
      if (f) {
        s.Circle(4.5f, 19.5f, 1.3f);
      } else {
        s.Poly({{3.5f, 9}, {3.5f, 5.5f}, {20.5f, 5.5f}, {20.5f, 18.5f}, {13, 18.5f}}, false);
        s.Arc(3.5f, 20.5f, 4.5f, -90, 0);
        s.Arc(3.5f, 20.5f, 8, -90, 0);
      }
      break;
    case UI_ICON_FOCUS:
      if (f) {
        s.Circle(12, 12, 2.5f);
      } else {
        s.Poly({{4.5f, 8.5f}, {4.5f, 4.5f}, {8.5f, 4.5f}}, false);
        s.Poly({{15.5f, 4.5f}, {19.5f, 4.5f}, {19.5f, 8.5f}}, false);
        s.Poly({{19.5f, 15.5f}, {19.5f, 19.5f}, {15.5f, 19.5f}}, false);
        s.Poly({{8.5f, 19.5f}, {4.5f, 19.5f}, {4.5f, 15.5f}}, false);
      }
      break;
    case UI_ICON_FULLSCREEN:
      if (!f) {
        s.Poly({{4.5f, 9}, {4.5f, 4.5f}, {9, 4.5f}}, false);
        s.Poly({{15, 4.5f}, {19.5f, 4.5f}, {19.5f, 9}}, false);
        s.Poly({{19.5f, 15}, {19.5f, 19.5f}, {15, 19.5f}}, false);
        s.Poly({{9, 19.5f}, {4.5f, 19.5f}, {4.5f, 15}}, false);
      }
      break;
    case UI_ICON_EXIT_FULLSCREEN:
      if (!f) {
        s.Poly({{9, 4.5f}, {9, 9}, {4.5f, 9}}, false);
        s.Poly({{15, 4.5f}, {15, 9}, {19.5f, 9}}, false);
        s.Poly({{19.5f, 15}, {15, 15}, {15, 19.5f}}, false);
        s.Poly({{4.5f, 15}, {9, 15}, {9, 19.5f}}, false);
      }
      break;
    case UI_ICON_LIST:
      // On each of the rows y 7, 12 and 17 there is a filled dot at x 5.5 and a stroked bar from x
      // 9.5 to 19.
      for (float y : {7.0f, 12.0f, 17.0f}) {
        if (f) s.Circle(5.5f, y, 1.3f);
        else s.Line(9.5f, y, 19, y);
      }
      break;
    case UI_ICON_FOLDER:
      if (!f) {
        s.Poly({{3.5f, 6.5f}, {9.5f, 6.5f}, {11.5f, 8.5f}, {20.5f, 8.5f}, {20.5f, 18.5f},
                {3.5f, 18.5f}},
               true);
      }
      break;
    case UI_ICON_FOLDER_OPEN:
      if (!f) {
        s.Poly({{3.5f, 18.5f}, {3.5f, 6.5f}, {9.5f, 6.5f}, {11.5f, 8.5f}, {18, 8.5f}, {18, 11}},
               false);
        s.Poly({{3.5f, 18.5f}, {6.5f, 11}, {21, 11}, {18, 18.5f}}, true);
      }
      break;
    case UI_ICON_ARCHIVE:
      if (!f) {
        s.Box(3.5f, 5, 20.5f, 9);
        s.Box(5, 9, 19, 19);
        s.Line(12, 11.5f, 12, 16);
      }
      break;
    case UI_ICON_LOCK:
      if (f) {
        s.Box(5.5f, 11, 18.5f, 20);
      } else {
        s.Line(8, 11, 8, 8);
        s.Arc(12, 8, 4, 180, 360);
        s.Line(16, 8, 16, 11);
      }
      break;
    case UI_ICON_CHECK:
      if (!f) s.Poly({{5, 12.5f}, {10, 17.5f}, {19, 7}}, false);
      break;
    case UI_ICON_EYE:
      if (f) s.Circle(12, 12, 2.8f);
      else EyeOutline(s);
      break;
    case UI_ICON_EYE_OFF:
      if (!f) EyeOutline(s), s.Line(4.5f, 4.5f, 19.5f, 19.5f);
      break;
    case UI_ICON_GLOBE:
      if (!f) {
        // Meridians of radius sqrt(8² + 8.5²) ≈ 11.67, centred 8 units right and left of the
        // centre, so each passes through the circle's top (12, 3.5) and bottom (12, 20.5). The
        // first bulges left to x ≈ 8.33 and the second bulges right to x ≈ 15.67.
        const float r = std::sqrt(136.25f);
        const float a = std::atan2(8.5f, 8.0f) * 180.0f / kPi;  // 46.7°
        s.Circle(12, 12, 8.5f);
        s.Line(3.5f, 12, 20.5f, 12);
        s.Arc(20, 12, r, 180 + a, 180 - a);
        s.Arc(4, 12, r, -a, a);
      }
      break;
    case UI_ICON_MENU:
      if (!f) {
        s.Line(6.5f, 8, 17.5f, 8);
        s.Line(6.5f, 12, 17.5f, 12);
        s.Line(6.5f, 16, 17.5f, 16);
      }
      break;
    case UI_ICON_MINIMISE:
      if (!f) s.Line(6.5f, 12, 17.5f, 12);
      break;
    case UI_ICON_MAXIMISE:
      if (!f) s.Poly({{6.5f, 6.5f}, {17.5f, 6.5f}, {17.5f, 17.5f}, {6.5f, 17.5f}}, true);
      break;
    case UI_ICON_RESTORE:
      if (!f) {
        s.Poly({{6.5f, 9.5f}, {15, 9.5f}, {15, 18}, {6.5f, 18}}, true);
        s.Poly({{9.5f, 9.5f}, {9.5f, 6}, {18, 6}, {18, 14.5f}, {15, 14.5f}}, false);
      }
      break;
    case UI_ICON_CLOSE:
      if (!f) s.Line(6.5f, 6.5f, 17.5f, 17.5f), s.Line(17.5f, 6.5f, 6.5f, 17.5f);
      break;
    default:
      break;
  }
}

// Returns one pass of icon `index` as a closed geometry owned by the caller. Returns null when
// there is no factory, creation fails, or the pass emitted no figures.
ID2D1PathGeometry* Build(int index, bool stroke) {
  ID2D1Factory* factory = ui_d2d_factory();
  ID2D1PathGeometry* geometry = nullptr;
  if (factory == nullptr || FAILED(factory->CreatePathGeometry(&geometry))) return nullptr;
  ID2D1GeometrySink* sink = nullptr;
  if (FAILED(geometry->Open(&sink))) {
    geometry->Release();
    return nullptr;
  }
  Shape shape(sink, stroke);
  Emit(index, shape);
  sink->Close();
  sink->Release();
  if (shape.Figures() == 0) {
    geometry->Release();
    return nullptr;
  }
  return geometry;
}

}  // namespace

void ui_icons_init() {
  for (int i = 0; i < UI_ICON_COUNT; ++i) {
    icons[i].fill = Build(i, false);
    icons[i].stroke = Build(i, true);
  }
}

void ui_icons_uninit() {
  // ui_release nulls each member, so afterwards ui_icon_has reports false and ui_icon_draw draws
  // nothing.
  for (IconEntry& entry : icons) {
    ui_release(entry.fill);
    ui_release(entry.stroke);
  }
}

bool ui_icon_has(int index, bool stroke) {
  // The cast turns negative indices into large ones, so a single comparison rejects them together
  // with those at or above UI_ICON_COUNT.
  if (static_cast<unsigned>(index) >= UI_ICON_COUNT) return false;
  return (stroke ? icons[index].stroke : icons[index].fill) != nullptr;
}

void ui_icon_draw(ui_d2d* d, int index, const ui_rect* box, float size, ui_color color) {
  if (static_cast<unsigned>(index) >= UI_ICON_COUNT) return;
  // Maps the 24-unit grid to `size` DIPs and centres it in the box. For example, size 18 in a
  // 40-wide box at x 100 gives a scale of 0.75 and an x offset of 100 + (40 − 18) / 2 = 111.
  const float scale = size / 24.0f;
  const D2D1_MATRIX_3X2_F matrix{scale,
                                 0.0f,
                                 0.0f,
                                 scale,
                                 box->left + (box->right - box->left - size) / 2.0f,
                                 box->top + (box->bottom - box->top - size) / 2.0f};
  // The fill goes first so the stroke draws over it; the 1.8 stroke width is in grid units under
  // the same matrix.
  if (icons[index].fill != nullptr) ui_d2d_fill_geometry(d, icons[index].fill, &matrix, color);
  if (icons[index].stroke != nullptr) {
    ui_d2d_stroke_geometry(d, icons[index].stroke, &matrix, 1.8f, color);
  }
}

}  // namespace tsn

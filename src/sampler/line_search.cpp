#include "sampler/line_search.h"

#include <cmath>
#include <utility>

namespace korvendal {
namespace {

constexpr float GOLD = 1.618034f;
constexpr float GLIMIT = 100.0f;
constexpr float TINY = 1.0e-20f;
constexpr float R = 0.618034f;
constexpr float C = 0.381966f;

// Abscissa of the vertex of the parabola through the three points. The
// denominator keeps the sign of q - r but at least the magnitude TINY.
float parabolic_vertex(float ax, float bx, float cx, float fa, float fb, float fc) {
  const float r = (bx - ax) * (fb - fc);
  const float q = (bx - cx) * (fb - fa);
  const float magnitude = std::fmax(std::fabs(q - r), TINY);  // fmax passes over a NaN
  const float d = std::copysign(magnitude, q - r);
  return bx - ((bx - cx) * q - (bx - ax) * r) / (2.0f * d);
}

}  // namespace

void mnbrak(FitState& st, float& ax, float& bx, float& cx, float& fa, float& fb, float& fc,
            LineFunction func) {
  fa = func(st, ax);
  fb = func(st, bx);
  if (fb > fa) {
    std::swap(ax, bx);
    std::swap(fa, fb);
  }
  cx = bx + GOLD * (bx - ax);
  fc = func(st, cx);

  // Every step that moves outward checks its abscissa first: on a flat or
  // ever-falling function the steps grow until they overflow, and the
  // function is never asked for a value there.
  while (fb >= fc) {
    float u = parabolic_vertex(ax, bx, cx, fa, fb, fc);
    const float ulim = bx + GLIMIT * (cx - bx);
    float fu;
    if ((bx - u) * (u - cx) > 0.0f) {
      fu = func(st, u);
      if (fu < fc) {
        ax = bx;
        bx = u;
        fa = fb;
        fb = fu;
        return;
      }
      if (fu > fb) {
        cx = u;
        fc = fu;
        return;
      }
      u = cx + GOLD * (cx - bx);
      if (!std::isfinite(u)) return;
      fu = func(st, u);
    } else if ((cx - u) * (u - ulim) > 0.0f) {
      fu = func(st, u);
      if (fu < fc) {
        bx = cx;
        cx = u;
        u = cx + GOLD * (cx - bx);
        fb = fc;
        fc = fu;
        if (!std::isfinite(u)) return;
        fu = func(st, u);
      }
    } else if ((u - ulim) * (ulim - cx) >= 0.0f) {
      u = ulim;
      if (!std::isfinite(u)) return;
      fu = func(st, u);
    } else {
      u = cx + GOLD * (cx - bx);
      if (!std::isfinite(u)) return;
      fu = func(st, u);
    }
    ax = bx;
    bx = cx;
    cx = u;
    fa = fb;
    fb = fc;
    fc = fu;
  }
}

float golden(FitState& st, float ax, float bx, float cx, LineFunction func, float tol, float& xmin) {
  float x0 = ax;
  float x3 = cx;
  float x1;
  float x2;
  if (std::fabs(cx - bx) > std::fabs(bx - ax)) {
    x1 = bx;
    x2 = bx + C * (cx - bx);
  } else {
    x2 = bx;
    x1 = bx - C * (bx - ax);
  }
  float f1 = func(st, x1);
  float f2 = func(st, x2);
  // A bracket around 0 never gets narrow relative to its inner points; it
  // collapses to two adjacent floats, where a pass may change nothing (on a
  // flat stretch ending at 0 it settles on 0 and the smallest denormal), so
  // the search also ends there.
  while (std::fabs(x3 - x0) > tol * (std::fabs(x1) + std::fabs(x2)) &&
         std::nextafter(x0, x3) != x3) {
    if (f2 < f1) {
      x0 = x1;
      x1 = x2;
      x2 = R * x1 + C * x3;
      f1 = f2;
      f2 = func(st, x2);
    } else {
      x3 = x2;
      x2 = x1;
      x1 = R * x2 + C * x0;
      f2 = f1;
      f1 = func(st, x1);
    }
  }
  if (f1 < f2) {
    xmin = x1;
    return f1;
  }
  xmin = x2;
  return f2;
}

}  // namespace korvendal

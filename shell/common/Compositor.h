#pragma once

#include <QImage>

// Puts a small badge on a file icon, pixel by pixel.
class Compositor {
 public:
  // Both images must be 16 x 16. The result is a 16 x 16 RGBA image whose
  // every pixel is the top image's pixel unless all four of its bytes are
  // zero, in which case it is the bottom image's pixel.
  static QImage overlayImage(const QImage& top, const QImage& bottom);
};

#include "Compositor.h"

#include <cstring>

#include "kovAlloc.h"

namespace {

const int kSide = 16;

// The 16 x 16 pixels of 4 bytes each (red, green, blue, alpha), or a null
// image when the image has another size.
QImage rgbaBitmap(const QImage& image) {
  if (image.width() != kSide || image.height() != kSide) return QImage();
  return image.convertToFormat(QImage::Format_RGBA8888);
}

bool allZero(const uchar* pixel) {
  return pixel[0] == 0 && pixel[1] == 0 && pixel[2] == 0 && pixel[3] == 0;
}

}  // namespace

QImage Compositor::overlayImage(const QImage& top, const QImage& bottom) {
  QImage repA = rgbaBitmap(top);
  QImage repB = rgbaBitmap(bottom);
  kovAssert(!repA.isNull() && !repB.isNull() && "Images must have non planar 16x16 bitMappedReps");
  QImage result(kSide, kSide, QImage::Format_RGBA8888);
  for (int y = 0; y < kSide; y++) {
    const uchar* a = repA.constScanLine(y);
    const uchar* b = repB.constScanLine(y);
    uchar* out = result.scanLine(y);
    for (int x = 0; x < kSide * 4; x += 4) {
      memcpy(out + x, allZero(a + x) ? b + x : a + x, 4);
    }
  }
  return result;
}

// The avatar decoder on the imaging component under Wine: PNG and JPEG pictures made here,
// scaled to at most 128 on the longer side, transparency flattened onto white.
#include <windows.h>

#include <wincodec.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gui/app/AvatarImage.h"
#include "tests/support/PngWriter.h"

namespace tsn {
namespace {

// Copies each char as one byte, keeping binary PNG or JPEG data intact.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A `width` x `height` picture of one colour (0xRRGGBB), as B G R A rows.
std::vector<uint8_t> Solid(int width, int height, uint32_t rgb, uint8_t alpha = 255) {
  std::vector<uint8_t> px(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    // Blue is stored first: 0x20A040 gives the bytes 40 A0 20.
    px[i] = rgb & 0xFF;
    px[i + 1] = (rgb >> 8) & 0xFF;
    px[i + 2] = (rgb >> 16) & 0xFF;
    px[i + 3] = alpha;
  }
  return px;
}

// Packs the B G R A bytes at (x, y) as 0xAARRGGBB, so opaque red, stored 00 00 FF FF, reads
// 0xFFFF0000.
uint32_t PixelAt(const AvatarImage& image, int x, int y) {
  const size_t i = (size_t(y) * size_t(image.width) + size_t(x)) * 4;
  return uint32_t(image.pixels[i + 2]) << 16 | uint32_t(image.pixels[i + 1]) << 8 |
         image.pixels[i] | uint32_t(image.pixels[i + 3]) << 24;
}

// Compares all four bytes, alpha included; the tolerance absorbs rounding from scaling and JPEG's
// loss.
bool Near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = int((got >> shift) & 0xFF);
    const int b = int((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// The picture as a JPEG file, written by the imaging component's own encoder; empty on failure.
std::string EncodeJpeg(const std::vector<uint8_t>& bgra, int width, int height) {
  // Only S_OK or S_FALSE count an initialisation that this function has to balance with
  // CoUninitialize at the end.
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::string out;
  IWICImagingFactory* factory = nullptr;
  IStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  IPropertyBag2* props = nullptr;
  std::vector<uint8_t> bgr;
  // Drops alpha: the frame is written as 24-bit B G R.
  for (size_t i = 0; i < bgra.size(); i += 4) bgr.insert(bgr.end(), {bgra[i], bgra[i + 1], bgra[i + 2]});
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  STATSTG stat{};
  // The chain stops at the first failed call. SetPixelFormat may swap in a format of its own, so
  // the format is checked again before the 3-byte rows (stride width * 3) are written.
  const bool ok =
      SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
      SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
      SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
      SUCCEEDED(encoder->CreateNewFrame(&frame, &props)) && SUCCEEDED(frame->Initialize(props)) &&
      SUCCEEDED(frame->SetSize(UINT(width), UINT(height))) &&
      SUCCEEDED(frame->SetPixelFormat(&format)) && format == GUID_WICPixelFormat24bppBGR &&
      SUCCEEDED(frame->WritePixels(UINT(height), UINT(width) * 3, UINT(bgr.size()), bgr.data())) &&
      SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit()) &&
      SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME));
  HGLOBAL memory = nullptr;
  if (ok && SUCCEEDED(GetHGlobalFromStream(stream, &memory))) {
    if (const void* data = GlobalLock(memory)) {
      // Stat supplied the stream's size; that many bytes are copied from the start of its memory.
      out.assign(static_cast<const char*>(data), size_t(stat.cbSize.QuadPart));
      GlobalUnlock(memory);
    }
  }
  // Released in reverse order of creation; pointers still null after an early failure are skipped.
  for (IUnknown* object : std::initializer_list<IUnknown*>{props, frame, encoder, stream, factory}) {
    if (object != nullptr) object->Release();
  }
  if (joined == S_OK || joined == S_FALSE) CoUninitialize();
  return out;
}

TEST(AvatarDecode, PngAtItsOwnSize) {
  // Left half red, right half blue.
  std::vector<uint8_t> px = Solid(64, 64, 0xFF0000);
  for (int y = 0; y < 64; ++y) {
    for (int x = 32; x < 64; ++x) {
      uint8_t* p = &px[(size_t(y) * 64 + size_t(x)) * 4];
      p[0] = 0xFF;
      p[2] = 0;
    }
  }
  AvatarImage image;
  std::string err;
  ASSERT_TRUE(DecodeAvatarImage(Bytes(test::EncodePng(px, 64, 64)), image, err)) << err;
  EXPECT_EQ(image.width, 64);
  EXPECT_EQ(image.height, 64);
  ASSERT_EQ(image.pixels.size(), 64u * 64u * 4u);
  // Columns 0 to 31 must read opaque red and columns 32 to 63 opaque blue, with no scaling at 64 x
  // 64.
  EXPECT_EQ(PixelAt(image, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(image, 31, 63), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(image, 32, 0), 0xFF0000FFu);
  EXPECT_EQ(PixelAt(image, 63, 63), 0xFF0000FFu);
}

TEST(AvatarDecode, LargePicturesAreScaledDown) {
  struct Case {
    int w, h, wantW, wantH;
  };
  // The longer side becomes 128 and the other keeps the ratio without its fraction: 100 * 128 /
  // 300 = 42.67 gives 42. A short side of 1 stays 1, as 129 x 1 shows.
  for (const Case& c : {Case{300, 100, 128, 42}, Case{1, 8192, 1, 128}, Case{129, 1, 128, 1}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    AvatarImage image;
    std::string err;
    ASSERT_TRUE(DecodeAvatarImage(Bytes(test::EncodePng(Solid(c.w, c.h, 0x20A040), c.w, c.h)),
                                  image, err))
        << err;
    EXPECT_EQ(image.width, c.wantW);
    EXPECT_EQ(image.height, c.wantH);
    ASSERT_EQ(image.pixels.size(), size_t(c.wantW) * size_t(c.wantH) * 4);
    // The centre pixel, away from the edges scaling can blend.
    EXPECT_TRUE(Near(PixelAt(image, c.wantW / 2, c.wantH / 2), 0xFF20A040u, 2));
  }
}

TEST(AvatarDecode, TransparencyIsFlattenedOntoWhite) {
  std::vector<uint8_t> px = {0x10, 0x20, 0x30, 0x00,   // fully transparent
                             0x00, 0x00, 0x00, 0x80,   // half black
                             0x00, 0x00, 0xFF, 0xFF};  // opaque red
  AvatarImage image;
  std::string err;
  ASSERT_TRUE(DecodeAvatarImage(Bytes(test::EncodePng(px, 3, 1, true)), image, err)) << err;
  ASSERT_EQ(image.width, 3);
  EXPECT_EQ(PixelAt(image, 0, 0), 0xFFFFFFFFu);
  // Black at alpha 0x80 over white gives 255 - 128 = 127 per channel, so 0xFF7F7F7F; the
  // transparent pixel's own colour is dropped for plain white.
  EXPECT_EQ(PixelAt(image, 1, 0), 0xFF7F7F7Fu);
  EXPECT_EQ(PixelAt(image, 2, 0), 0xFFFF0000u);
}

TEST(AvatarDecode, Jpeg) {
  // 200 x 100 should scale to 128 x 64.
  const std::string jpeg = EncodeJpeg(Solid(200, 100, 0x2060C0), 200, 100);
  ASSERT_GT(jpeg.size(), 2u) << "no JPEG encoder here";
  // Every JPEG file begins with the FF D8 start-of-image marker.
  ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  AvatarImage image;
  std::string err;
  ASSERT_TRUE(DecodeAvatarImage(Bytes(jpeg), image, err)) << err;
  EXPECT_EQ(image.width, 128);
  EXPECT_EQ(image.height, 64);
  // A wider tolerance than the PNG cases, for JPEG's lossy colours.
  EXPECT_TRUE(Near(PixelAt(image, 64, 32), 0xFF2060C0u, 8)) << std::hex << PixelAt(image, 64, 32);
}

TEST(AvatarDecode, WhatCannotBeShownIsRefused) {
  struct Case {
    std::string bytes;
    const char* err;
  };
  const Case cases[] = {
      {"not a picture at all", "无法识别的图片格式"},
      {test::EncodePng(Solid(8193, 1, 0), 8193, 1), "图片尺寸越界"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    AvatarImage image;
    // A marker value, checked below to show that a refused decode leaves the caller's image
    // untouched.
    image.width = 7;
    std::string err;
    EXPECT_FALSE(DecodeAvatarImage(Bytes(c.bytes), image, err));
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(image.width, 7) << "the caller's image is untouched";
  }
}

}  // namespace
}  // namespace tsn

// The avatar decoder on the Windows Imaging Component: the picture is read from memory, scaled
// down before it is converted, so that at most 128 x 128 pixels are copied out.
#include <windows.h>

#include <wincodec.h>

#include <memory>

#include "gui/app/AvatarImage.h"

namespace tsn {
namespace {

struct ComRelease {
  void operator()(IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
template <class T>
using Com = std::unique_ptr<T, ComRelease>;

// Calls `create` with the address of a fresh interface pointer and hands what it made to
// `holder`; true when it succeeded and made something.
template <class T, class Create>
bool Make(Com<T>& holder, Create&& create) {
  T* raw = nullptr;
  const HRESULT result = create(&raw);
  holder.reset(raw);
  return SUCCEEDED(result) && raw != nullptr;
}

// The objects are released in the reverse order of their creation when the function returns,
// whichever way it returns.
bool DecodeWithFactory(const std::vector<uint8_t>& bytes, AvatarImage& out, std::string& err) {
  Com<IWICImagingFactory> factory;
  if (!Make(factory, [](IWICImagingFactory** p) {
        return CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(p));
      })) {
    err = "WIC 工厂不可用";
    return false;
  }
  Com<IWICStream> stream;
  if (!Make(stream, [&](IWICStream** p) { return factory->CreateStream(p); }) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size())))) {
    err = "头像字节流无效";
    return false;
  }
  Com<IWICBitmapDecoder> decoder;
  if (!Make(decoder, [&](IWICBitmapDecoder** p) {
        return factory->CreateDecoderFromStream(stream.get(), nullptr,
                                                WICDecodeMetadataCacheOnDemand, p);
      })) {
    err = "无法识别的图片格式";
    return false;
  }
  Com<IWICBitmapFrameDecode> frame;
  if (!Make(frame, [&](IWICBitmapFrameDecode** p) { return decoder->GetFrame(0, p); })) {
    err = "读取图片帧失败";
    return false;
  }
  UINT width = 0;
  UINT height = 0;
  if (FAILED(frame->GetSize(&width, &height)) || width < 1 || height < 1 ||
      width > kAvatarMaxSourceSide || height > kAvatarMaxSourceSide) {
    err = "图片尺寸越界";
    return false;
  }
  IWICBitmapSource* source = frame.get();
  Com<IWICBitmapScaler> scaler;
  const AvatarSize shown = ScaledAvatarSize(static_cast<int>(width), static_cast<int>(height));
  if (shown.width != static_cast<int>(width) || shown.height != static_cast<int>(height)) {
    if (!Make(scaler, [&](IWICBitmapScaler** p) { return factory->CreateBitmapScaler(p); })) {
      err = "缩放器创建失败";
      return false;
    }
    if (FAILED(scaler->Initialize(frame.get(), static_cast<UINT>(shown.width),
                                  static_cast<UINT>(shown.height),
                                  WICBitmapInterpolationModeFant))) {
      err = "图片缩放失败";
      return false;
    }
    source = scaler.get();
  }
  Com<IWICFormatConverter> converter;
  if (!Make(converter,
            [&](IWICFormatConverter** p) { return factory->CreateFormatConverter(p); }) ||
      FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                   nullptr, 0.0, WICBitmapPaletteTypeCustom))) {
    err = "像素格式转换失败";
    return false;
  }
  UINT outWidth = 0;
  UINT outHeight = 0;
  std::vector<uint8_t> pixels;
  if (SUCCEEDED(converter->GetSize(&outWidth, &outHeight)) && outWidth >= 1 && outHeight >= 1 &&
      outWidth <= static_cast<UINT>(kAvatarMaxSide) &&
      outHeight <= static_cast<UINT>(kAvatarMaxSide)) {
    pixels.assign(size_t{outWidth} * outHeight * 4, 0);
  }
  if (pixels.empty() ||
      FAILED(converter->CopyPixels(nullptr, outWidth * 4, static_cast<UINT>(pixels.size()),
                                   pixels.data()))) {
    err = "读取像素失败";
    return false;
  }
  FlattenOntoWhite(pixels);
  out.pixels = std::move(pixels);
  out.width = static_cast<int>(outWidth);
  out.height = static_cast<int>(outHeight);
  return true;
}

}  // namespace

bool DecodeAvatarImage(const std::vector<uint8_t>& bytes, AvatarImage& out, std::string& err) {
  // A thread already in another apartment goes on without joining this one.
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool ok = DecodeWithFactory(bytes, out, err);
  if (joined == S_OK || joined == S_FALSE) CoUninitialize();
  return ok;
}

}  // namespace tsn

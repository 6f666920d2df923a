/*
 * Turns an encoded image held in memory into a square window icon. WIC decodes the image, scales
 * it and converts it to BGRA pixels; these are copied into a GDI bitmap, which is joined with a
 * mask to form the icon. COM must already be initialised on the calling thread, or creating the
 * WIC factory fails and the result is a default OwnedIcon.
 */
#include "platform/win32/window_icon.h"

#include <wincodec.h>

#include <cstring>
#include <vector>

#include "platform/win32/com_ptr.h"

namespace corvane::platform::win32 {

namespace {

// Top-down 32-bit BGRA pixels, straight alpha, as an icon's colour bitmap wants them.
bool decode_scaled(std::string_view encoded, int size, std::vector<BYTE>& pixels) {
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(factory.put()))))
    return false;
  ComPtr<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.put()))) return false;
  // The stream reads the caller's buffer in place; it lives only inside this function.
  auto* data = reinterpret_cast<BYTE*>(const_cast<char*>(encoded.data()));
  if (FAILED(stream->InitializeFromMemory(data, static_cast<DWORD>(encoded.size())))) return false;
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                              decoder.put())))
    return false;
  ComPtr<IWICBitmapFrameDecode> frame;
  // Only the first frame is used, whatever else the image holds.
  if (FAILED(decoder->GetFrame(0, frame.put()))) return false;
  ComPtr<IWICBitmapScaler> scaler;
  if (FAILED(factory->CreateBitmapScaler(scaler.put()))) return false;
  // Both sides become size, so an image that is not square is stretched.
  if (FAILED(scaler->Initialize(frame.get(), static_cast<UINT>(size), static_cast<UINT>(size),
                                WICBitmapInterpolationModeFant)))
    return false;
  ComPtr<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.put()))) return false;
  if (FAILED(converter->Initialize(scaler.get(), GUID_WICPixelFormat32bppBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  // Four bytes per pixel leave no row padding: size 32 gives a stride of 128 and 4096 bytes in
  // all.
  const UINT stride = static_cast<UINT>(size) * 4;
  pixels.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(size));
  // WIC works lazily: this call pulls the pixels through decoder, scaler and converter, so damaged
  // image data may fail only here.
  return SUCCEEDED(
      converter->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data()));
}

} // namespace

OwnedIcon make_window_icon(std::string_view encoded_image, int size) {
  if (encoded_image.empty() || size <= 0) return {};
  std::vector<BYTE> pixels;
  if (!decode_scaled(encoded_image, size, pixels)) return {};

  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = size;
  header.bV5Height = -size; // top-down rows, as WIC delivers them
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // Read as little-endian 32-bit values, BGRA bytes put blue lowest and alpha highest.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color) return {};
  std::memcpy(bits, pixels.data(), pixels.size());
  // With a 32-bit colour bitmap the alpha channel decides; an all-clear mask (rows of 16-bit
  // words) keeps the icon opaque wherever the mask is still used.
  const std::vector<BYTE> clear(static_cast<std::size_t>((size + 15) / 16 * 2 * size), 0);
  // Each mask row is rounded up to 16 bits: size 20 gives 4 bytes a row and 80 in all.
  HBITMAP mask = CreateBitmap(size, size, 1, 1, clear.data());
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color;
  info.hbmMask = mask;
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it succeeded.
  DeleteObject(color);
  if (mask) DeleteObject(mask);
  return OwnedIcon(icon);
}

} // namespace corvane::platform::win32

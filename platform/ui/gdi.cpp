/*
 * Emulates the platform's drawing calls on top of Qt. Pens, brushes, fonts, bitmaps, icons, device
 * contexts and image lists are heap objects whose own addresses serve as their handles, kept in
 * one process-wide table under a mutex. A device context draws into one of three images: a
 * window's client layer, a screen snapshot, or the bitmap selected into a memory DC (a shared 1x1
 * black default when none is). Each drawing call looks up its DC, opens a DcPainter that clips
 * away the DC's excluded region, paints, then flags a window target as painted. Resource bitmaps
 * decode lazily on first lookup, and icon files are parsed by hand into ARGB images.
 */
#include "platform/ui/gdi.h"
#include "platform/ui/font_faces.h"
#include "platform/ui/controls/control_support.h"


#include <QBuffer>
#include <QFont>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/text.h"
#include "platform/ui/gdi_tables.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/render.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace platform::ui {

namespace gdi_detail {

// Declared ahead because find_object decodes pending bitmaps before this function's definition.
QImage decode_bitmap(const unsigned char* data, size_t size);

// The table is created on first use and never freed. Its creation also builds the default bitmap
// that memory DCs draw into before any bitmap is selected.
Tables& tables() {
  static Tables* t = [] {
    auto* t = new Tables;
    t->default_bitmap.kind = GdiKind::Bitmap;
    t->default_bitmap.stock = true;
    t->default_bitmap.image = QImage(1, 1, QImage::Format_RGB32);
    t->default_bitmap.image.fill(Qt::black);
    return t;
  }();
  return *t;
}

// The object's address becomes its handle, so handles are unique while their objects live;
// ownership passes to the table.
void* add_object(std::unique_ptr<GdiObject> obj) {
  void* h = obj.get();
  std::lock_guard lock(tables().mutex);
  tables().objects[h] = std::move(obj);
  return h;
}

// Lookup also finishes a lazy bitmap load: pending resource bytes are decoded once, under the
// lock, then dropped, so later lookups get the ready image. The default bitmap lives outside the
// map and is matched by address.
GdiObject* find_object(HGDIOBJ h) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(h);
  if (it != t.objects.end()) {
    GdiObject* obj = it->second.get();
    if (!obj->pending_bitmap.isNull()) {
      obj->image = decode_bitmap(reinterpret_cast<const unsigned char*>(obj->pending_bitmap.constData()),
                                 static_cast<size_t>(obj->pending_bitmap.size()));
      obj->pending_bitmap = QByteArray();
    }
    return obj;
  }
  if (h == &t.default_bitmap) return &t.default_bitmap;
  return nullptr;
}

// Stock objects are made on first request and cached by index, marked stock so DeleteObject
// refuses them. An unknown index gives null and caches nothing. The fonts' negative height is read
// by QtFontFor as a character height of 11 pixels.
GdiObject* stock_object(int index) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.stock.find(index);
  if (it != t.stock.end()) return it->second;
  auto obj = std::make_unique<GdiObject>();
  obj->stock = true;
  switch (index) {
    case WHITE_BRUSH: obj->kind = GdiKind::Brush; obj->color = RGB(255, 255, 255); break;
    case LTGRAY_BRUSH: obj->kind = GdiKind::Brush; obj->color = RGB(192, 192, 192); break;
    case GRAY_BRUSH: obj->kind = GdiKind::Brush; obj->color = RGB(128, 128, 128); break;
    case DKGRAY_BRUSH: obj->kind = GdiKind::Brush; obj->color = RGB(64, 64, 64); break;
    case BLACK_BRUSH: obj->kind = GdiKind::Brush; obj->color = RGB(0, 0, 0); break;
    case NULL_BRUSH: obj->kind = GdiKind::Brush; obj->null = true; break;
    case WHITE_PEN: obj->kind = GdiKind::Pen; obj->color = RGB(255, 255, 255); break;
    case BLACK_PEN: obj->kind = GdiKind::Pen; obj->color = RGB(0, 0, 0); break;
    case NULL_PEN: obj->kind = GdiKind::Pen; obj->null = true; obj->pen_style = PS_NULL; break;
    case ANSI_VAR_FONT: case SYSTEM_FONT: case DEFAULT_GUI_FONT:
      obj->kind = GdiKind::Font;
      obj->face = u"MS Shell Dlg";
      obj->height = -11;
      break;
    default:
      return nullptr;
  }
  GdiObject* raw = obj.get();
  t.objects[raw] = std::move(obj);
  t.stock[index] = raw;
  return raw;
}

DeviceContext* find_dc(HDC h) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.dcs.find(h);
  return it == t.dcs.end() ? nullptr : it->second.get();
}

// stock_object locks the table itself, so these lookups come before this function takes the lock.
// A new DC starts with the black pen, white brush and system font selected.
HDC add_dc(std::unique_ptr<DeviceContext> dc) {
  dc->pen = stock_object(BLACK_PEN);
  dc->brush = stock_object(WHITE_BRUSH);
  dc->font = stock_object(SYSTEM_FONT);
  HDC h = reinterpret_cast<HDC>(dc.get());
  std::lock_guard lock(tables().mutex);
  tables().dcs[h] = std::move(dc);
  return h;
}

// Each channel is pulled out of the COLORREF by its macro; the result is always opaque.
QColor qcolor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
COLORREF colorref(QRgb c) { return RGB(qRed(c), qGreen(c), qBlue(c)); }

// A window DC draws into the window's client layer, but only after its handle is found again, so a
// destroyed window yields null rather than its stored pointer. Screen DCs use the snapshot taken
// in GetDC; memory DCs use the selected bitmap or the default one.
QImage* target(DeviceContext& dc) {
  if (dc.window) {
    if (!FindWindowModel(dc.hwnd)) return nullptr;
    return &WindowLayer(*dc.window);
  }
  if (dc.screen) return &dc.screen_image;
  GdiObject* b = dc.bitmap ? dc.bitmap : &tables().default_bitmap;
  return &b->image;
}

// Only window targets are flagged and announced; memory and screen DCs have no one to notify.
void mark_painted(DeviceContext& dc) {
  if (dc.window && FindWindowModel(dc.hwnd)) {
    dc.window->painted = true;
    NotifyWindowRepainted(*dc.window);
  }
}

// A painter on the DC's image with its exclusions applied; null when the DC
// has nowhere to draw.
struct DcPainter {
  QImage* image = nullptr;
  std::unique_ptr<QPainter> painter;
  // Antialiasing is off so shapes and text land on whole pixels. Exclusions become a clip of the
  // whole image minus the excluded region; with none, no clip is set at all.
  DcPainter(DeviceContext& dc) {
    image = target(dc);
    if (!image || image->isNull()) return;
    painter = std::make_unique<QPainter>(image);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setRenderHint(QPainter::TextAntialiasing, false);
    if (!dc.excluded.isEmpty()) {
      QRegion all(0, 0, image->width(), image->height());
      painter->setClipRegion(all.subtracted(dc.excluded));
    }
  }
  explicit operator bool() const { return painter != nullptr; }
  QPainter* operator->() { return painter.get(); }
};

// Width 0 is drawn as 1. Miter joins and flat caps keep corners and line ends square; styles other
// than dash and dot draw solid.
QPen qpen(const GdiObject* pen) {
  if (!pen || pen->null || pen->pen_style == PS_NULL) return QPen(Qt::NoPen);
  QPen p(qcolor(pen->color));
  p.setWidth(std::max(pen->pen_width, 1));
  p.setJoinStyle(Qt::MiterJoin);
  p.setCapStyle(Qt::FlatCap);
  if (pen->pen_style == PS_DASH) p.setStyle(Qt::DashLine);
  if (pen->pen_style == PS_DOT) p.setStyle(Qt::DotLine);
  return p;
}

// Only solid colour brushes exist; a null brush fills nothing.
QBrush qbrush(const GdiObject* brush) {
  if (!brush || brush->null) return QBrush(Qt::NoBrush);
  return QBrush(qcolor(brush->color));
}

// The outline of a shape drawn with the current pen: the platform centres a
// pen on the shape's edge, inside the right/bottom-exclusive box.
QRectF shape_rect(int l, int t, int r, int b, const GdiObject* pen) {
  double w = (pen && !pen->null && pen->pen_style != PS_NULL) ? std::max(pen->pen_width, 1) : 0;
  double inset = w > 0 ? w / 2.0 : 0;
  // Example: a 3-pixel pen on (0,0)-(10,10) gives inset 1.5 and a 7 x 7 outline at (1.5,1.5),
  // whose stroke covers 0 to 10 on both axes.
  return QRectF(l + inset, t + inset, (r - l) - 2 * inset, (b - t) - 2 * inset);
}

// A picture that fails to load comes back null, and DcPainter then refuses to draw into it.
// Converting to RGB32 gives bitmaps the same pixel format as window layers and blit pieces.
QImage decode_bitmap(const unsigned char* data, size_t size) {
  QImage image;
  image.loadFromData(data, static_cast<int>(size), "BMP");
  if (!image.isNull()) image = image.convertToFormat(QImage::Format_RGB32);
  return image;
}

// Icon files: the entry of the wanted size (0 x 0: the largest), else the
// smallest larger one, else the largest. PNG entries load as they are; DIB entries
// get a file header so the BMP reader takes them (the height in the entry
// counts the colour and mask halves).
QImage decode_icon(const unsigned char* data, size_t size, int want_w = 0, int want_h = 0) {
  // The icon header is 6 bytes: reserved, type and entry count, all little-endian.
  if (size < 6) return {};
  auto u16 = [&](size_t o) { return static_cast<unsigned>(data[o] | (data[o + 1] << 8)); };
  auto u32 = [&](size_t o) {
    return static_cast<uint32_t>(data[o] | (data[o + 1] << 8) | (data[o + 2] << 16) |
                                 (static_cast<uint32_t>(data[o + 3]) << 24));
  };
  // The reserved word must be 0 and the type 1.
  if (u16(0) != 0 || u16(2) != 1) return {};
  unsigned count = u16(4);
  // Each 16-byte directory entry follows the header, and the whole directory must fit. Example: 3
  // entries need 6 + 48 = 54 bytes.
  if (count == 0 || 6 + 16ull * count > size) return {};
  size_t best = 0, exact = 0, larger = 0;
  unsigned best_area = 0, larger_area = ~0u;
  for (unsigned i = 0; i < count; ++i) {
    size_t e = 6 + 16ull * i;
    // A stored width or height of 0 means 256.
    unsigned w = data[e] ? data[e] : 256, h = data[e + 1] ? data[e + 1] : 256;
    // The >= makes the last of equal-sized entries count as the largest.
    if (w * h >= best_area) {
      best_area = w * h;
      best = e;
    }
    // With no wanted size only the largest entry is tracked.
    if (want_w <= 0 || want_h <= 0) continue;
    const unsigned ww = static_cast<unsigned>(want_w), wh = static_cast<unsigned>(want_h);
    // Entries start at offset 6, so an offset of 0 means none found; the check keeps the first
    // exact match.
    if (w == ww && h == wh && !exact) exact = e;
    // Among entries at least as wide and tall as wanted, the smallest area wins. Example: wanting
    // 24 x 24 from 16, 32 and 48 pixel entries picks the 32.
    if (w >= ww && h >= wh && w * h < larger_area) {
      larger_area = w * h;
      larger = e;
    }
  }
  // An exact match beats a larger one; with neither, the largest entry stays chosen.
  if (exact) best = exact;
  else if (larger) best = larger;
  // Entry bytes 8 and 12 hold the image's byte length and file offset.
  uint32_t length = u32(best + 8), offset = u32(best + 12);
  // The image must lie inside the file, checked as length against size - offset so the sum cannot
  // overflow, and hold at least 40 bytes.
  if (offset > size || length > size - offset || length < 40) return {};
  const unsigned char* img = data + offset;
  QImage image;
  // Data starting like a PNG goes to the PNG reader as it is.
  if (length >= 8 && img[0] == 0x89 && img[1] == 'P') {
    image.loadFromData(img, static_cast<int>(length), "PNG");
    return image.convertToFormat(QImage::Format_ARGB32);
  }
  // A 14-byte file header slot goes in front of the copied entry, filled in below, so the BMP
  // reader accepts it.
  std::vector<unsigned char> bmp(size_t{14} + static_cast<size_t>(length));
  std::memcpy(bmp.data() + 14, img, length);
  // Halve the height: the stored height covers the colour bitmap and the mask.
  int32_t height;
  // The height is the info header's third field, at offset 8, so 14 + 8 in the buffer. Example: a
  // 32 x 32 entry stores 64 and is rewritten as 32.
  std::memcpy(&height, &bmp[14 + 8], 4);
  height /= 2;
  std::memcpy(&bmp[14 + 8], &height, 4);
  // The info header's first field is its own size, read from the original data.
  uint32_t header_size = u32(offset);
  // Bits per pixel sit at offset 14 of the info header, and the colour count at 32.
  uint16_t bpp = static_cast<uint16_t>(img[14] | (img[15] << 8));
  uint32_t colors = u32(offset + 32);
  // A colour count of 0 means a full palette for paletted depths. Example: 8 bits gives 256
  // entries of 4 bytes.
  if (colors == 0 && bpp <= 8) colors = 1u << bpp;
  // Pixels start after the file header, info header and palette. Example: 4 bits with a 40-byte
  // header gives 14 + 40 + 16 * 4 = 118.
  uint32_t pixel_offset = 14 + header_size + colors * 4;
  bmp[0] = 'B';
  bmp[1] = 'M';
  uint32_t file_size = static_cast<uint32_t>(bmp.size());
  std::memcpy(&bmp[2], &file_size, 4);
  std::memcpy(&bmp[10], &pixel_offset, 4);
  image.loadFromData(bmp.data(), static_cast<int>(bmp.size()), "BMP");
  image = image.convertToFormat(QImage::Format_ARGB32);
  // 32-bit entries return here, without the mask applied.
  if (image.isNull() || bpp >= 32) return image;
  // Below 32 bits the AND mask (1 = transparent) follows the colour rows.
  uint64_t w = static_cast<uint64_t>(image.width()), h = static_cast<uint64_t>(image.height());
  // Rows are padded to 4 bytes. Example: 32 pixels at 4 bits give (128 + 31) / 32 * 4 = 16 bytes
  // per colour row and (32 + 31) / 32 * 4 = 4 per mask row.
  uint64_t colour_row = ((w * bpp + 31) / 32) * 4;
  uint64_t mask_row = ((w + 31) / 32) * 4;
  // Offsets here count from the start of the entry: header, palette, then h colour rows.
  uint64_t mask_at = static_cast<uint64_t>(header_size) + static_cast<uint64_t>(colors) * 4 + colour_row * h;
  if (mask_at > length || mask_row * h > length - mask_at) return image;  // no mask: opaque
  for (uint64_t y = 0; y < h; ++y) {
    const unsigned char* row = img + mask_at + (h - 1 - y) * mask_row;  // bottom row first
    // The highest bit is the leftmost pixel; a set bit makes that pixel fully transparent black.
    for (uint64_t x = 0; x < w; ++x)
      if (row[x / 8] & (0x80 >> (x % 8))) image.setPixel(static_cast<int>(x), static_cast<int>(y), 0);
  }
  return image;
}

// Shared by BitBlt and StretchBlt. BLACKNESS and WHITENESS fill without a source. Other codes copy
// the source rectangle and combine it through Qt raster operations, and any code besides the three
// listed copies straight over.
void blit(DeviceContext& dst, int x, int y, int w, int h, DeviceContext* src, int sx, int sy,
          int sw, int sh, DWORD rop) {
  DcPainter p(dst);
  if (!p) return;
  if (rop == BLACKNESS || rop == WHITENESS) {
    p->fillRect(QRect(x, y, w, h), rop == BLACKNESS ? Qt::black : Qt::white);
    mark_painted(dst);
    return;
  }
  QImage* s = src ? target(*src) : nullptr;
  if (!s) return;
  // Copying the piece out first means a blit within one image reads the source before any of it is
  // overwritten.
  QImage piece = s->copy(sx, sy, sw, sh).convertToFormat(QImage::Format_RGB32);
  // A window without WS_CLIPCHILDREN reads back what shows in its client
  // area, its children's pixels included (a transparent label's snapshot of
  // the banner beneath it). Transparent children hold no pixels of their own.
  if (src->window && !(src->window->style & WS_CLIPCHILDREN) && !src->window->children.empty()) {
    QPainter over(&piece);
    DrawChildWindows(*src->window, over, QPoint(-sx, -sy), true);
  }
  switch (rop) {
    case SRCAND: p->setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
    case SRCPAINT: p->setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;
    case SRCINVERT: p->setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
    default: p->setCompositionMode(QPainter::CompositionMode_Source); break;
  }
  // Equal sizes draw unscaled; otherwise the piece is scaled to the absolute destination size
  // before drawing.
  if (sw == w && sh == h)
    p->drawImage(QPoint(x, y), piece);
  else
    p->drawImage(QRect(x, y, w, h), piece.scaled(std::abs(w), std::abs(h)));
  mark_painted(dst);
}

}  // namespace gdi_detail

using namespace gdi_detail;

// The application is made once. argc and argv are static because Qt's application object needs
// them valid for its whole life. An existing application is left alone, and so is a platform
// already chosen through QT_QPA_PLATFORM.
void EnsureGuiApplication() {
  if (QCoreApplication::instance()) return;
  // Fonts need an application object. Without a display the offscreen
  // platform draws the same pixels.
  static int argc = 1;
  static char name[] = "drum";
  static char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  (void)app;
}

uint32_t ToQRgb(COLORREF c) { return qRgb(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Only a description is stored; QtFontFor builds the Qt font when text is drawn or measured.
HFONT MakeFont(const std::u16string& face, int height, int weight, bool italic) {
  auto obj = std::make_unique<GdiObject>();
  obj->kind = GdiKind::Font;
  obj->face = face;
  obj->height = height;
  obj->weight = weight;
  obj->italic = italic;
  return static_cast<HFONT>(add_object(std::move(obj)));
}

// The mapped family comes first and the fixed second family follows as Qt's fallback.
QStringList QtFamiliesFor(const std::u16string& face) {
  return {QString::fromStdString(FontFamilyFor(face)), QStringLiteral("IPAPGothic")};
}

// An unknown or non-font handle falls back to the default GUI font.
QFont QtFontFor(HFONT font) {
  EnsureGuiApplication();
  GdiObject* f = find_object(font);
  if (!f || f->kind != GdiKind::Font) f = stock_object(DEFAULT_GUI_FONT);
  QFont q(QString::fromStdString(FontFamilyFor(f->face)));
  q.setFamilies(QtFamiliesFor(f->face));
  // Negative heights are character heights; positive ones cell heights,
  // which take about one fifth more than the characters.
  int px = f->height < 0 ? -f->height : f->height > 0 ? std::max(1, f->height * 4 / 5) : 11;
  q.setPixelSize(std::max(px, 1));
  // Weights of 600 and above render bold; there is no step in between.
  q.setWeight(f->weight >= 600 ? QFont::Bold : QFont::Normal);
  q.setItalic(f->italic);
  q.setUnderline(f->underline);
  q.setStyleStrategy(QFont::NoAntialias);
  return q;
}

// Lookup goes through find_object, so asking for a resource bitmap's image decodes it.
const QImage* BitmapImage(HBITMAP bitmap) {
  GdiObject* b = find_object(bitmap);
  return b && b->kind == GdiKind::Bitmap ? &b->image : nullptr;
}

const QImage* IconImage(HICON icon) {
  GdiObject* b = find_object(icon);
  return b && b->kind == GdiKind::Icon ? &b->image : nullptr;
}

// Bitmaps are stored as opaque RGB32, so any transparency in the source is lost.
HBITMAP MakeBitmap(const QImage& image) {
  auto obj = std::make_unique<GdiObject>();
  obj->kind = GdiKind::Bitmap;
  obj->image = image.convertToFormat(QImage::Format_RGB32);
  return static_cast<HBITMAP>(add_object(std::move(obj)));
}

// Sizes above INT_MAX are refused because the reader takes an int length. The format is detected
// from the data itself.
HBITMAP DecodePicture(const void* data, size_t size) {
  if (!data || size == 0 || size > static_cast<size_t>(std::numeric_limits<int>::max())) return nullptr;
  // Readers of some formats are plug-ins, found through the application object.
  EnsureGuiApplication();
  QImage image;
  if (!image.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size)) || image.isNull()) return nullptr;
  return MakeBitmap(image);
}

// Icons keep their alpha as ARGB32, unlike bitmaps.
HICON MakeIcon(const QImage& image) {
  auto obj = std::make_unique<GdiObject>();
  obj->kind = GdiKind::Icon;
  obj->image = image.convertToFormat(QImage::Format_ARGB32);
  return static_cast<HICON>(add_object(std::move(obj)));
}

// The layer tracks the client size, at least 1 x 1. A new or resized layer starts in the button
// face colour, and a resize keeps the old pixels at the top left. Example: growing 100 x 50 to 120
// x 60 leaves a 20-pixel strip at the right and 10 rows at the bottom in face colour.
QImage& WindowLayer(Window& w) {
  RECT c = w.client_rect();
  int width = std::max<int>(c.right, 1), height = std::max<int>(c.bottom, 1);
  if (!w.layer) {
    w.layer = std::make_unique<QImage>(width, height, QImage::Format_RGB32);
    w.layer->fill(qcolor(GetSysColor(COLOR_BTNFACE)));
  } else if (w.layer->width() != width || w.layer->height() != height) {
    QImage resized(width, height, QImage::Format_RGB32);
    resized.fill(qcolor(GetSysColor(COLOR_BTNFACE)));
    QPainter p(&resized);
    p.drawImage(0, 0, *w.layer);
    p.end();
    *w.layer = resized;
  }
  return *w.layer;
}

// Null for an unknown DC or a window that is gone.
QImage* DcImage(HDC h) {
  DeviceContext* dc = find_dc(h);
  return dc ? target(*dc) : nullptr;
}

const QImage* ImageListImage(HIMAGELIST list, int index) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.image_lists.find(list);
  // Negative or past-the-end indexes and unknown lists give null.
  if (it == t.image_lists.end() || index < 0 ||
      static_cast<size_t>(index) >= it->second->images.size())
    return nullptr;
  return &it->second->images[static_cast<size_t>(index)];
}

// Built once on the first call; ImageList_Destroy refuses this list. The four icons are added in
// order, so their indexes are 0 to 3.
HIMAGELIST SystemImageList() {
  static HIMAGELIST list = [] {
    HIMAGELIST l = ImageList_Create(16, 16, ILC_COLOR32, 4, 4);
    // 0 drive, 1 closed folder, 2 open folder, 3 file: plain shapes, enough
    // to tell the rows apart in pictures.
    const QColor colours[] = {QColor(128, 128, 128), QColor(230, 190, 60), QColor(240, 210, 90),
                              QColor(255, 255, 255)};
    for (const QColor& c : colours) {
      QImage img(16, 16, QImage::Format_ARGB32);
      img.fill(Qt::transparent);
      QPainter p(&img);
      p.setPen(Qt::black);
      p.setBrush(c);
      p.drawRect(1, 3, 13, 10);
      p.end();
      ImageList_AddIcon(l, MakeIcon(img));
    }
    return l;
  }();
  return list;
}

}  // namespace platform::ui

using namespace platform::ui;

// ---- device contexts ----

DWORD GetSysColor(int index) {
  // Colours not listed come back black.
  switch (index) {
    case COLOR_WINDOW: return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT: case COLOR_BTNTEXT: case COLOR_MENUTEXT: return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT: return RGB(0, 120, 215);
    case COLOR_HIGHLIGHTTEXT: return RGB(255, 255, 255);
    case COLOR_BTNFACE: case COLOR_MENU: return RGB(240, 240, 240);
    case COLOR_GRAYTEXT: return RGB(109, 109, 109);
  }
  return RGB(0, 0, 0);
}

// One brush per index, cached for the process and marked stock so DeleteObject leaves it alone.
HBRUSH GetSysColorBrush(int index) {
  static std::map<int, HBRUSH> brushes;
  auto it = brushes.find(index);
  if (it != brushes.end()) return it->second;
  HBRUSH b = CreateSolidBrush(GetSysColor(index));
  find_object(b)->stock = true;
  brushes[index] = b;
  return b;
}

// Each call makes a new DC that ReleaseDC must remove. A null window gives a screen DC holding a
// snapshot rendered now, so later screen changes are not seen through it; an unknown window gives
// null.
HDC GetDC(HWND hwnd) {
  auto dc = std::make_unique<DeviceContext>();
  if (!hwnd) {
    dc->screen = true;
    dc->screen_image = RenderScreen();
    return add_dc(std::move(dc));
  }
  Window* w = FindWindowModel(hwnd);
  if (!w) return nullptr;
  dc->window = w;
  dc->hwnd = hwnd;
  return add_dc(std::move(dc));
}

// Removes the DC and any framework wrapper kept for its handle; the window argument is not used.
// Objects selected into the DC stay in the table.
int ReleaseDC(HWND, HDC h) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.dcs.find(h);
  if (it == t.dcs.end()) return 0;
  t.dcs.erase(it);
  t.dc_wrappers.erase(h);
  return 1;
}

// The invalid and erase flags are cleared before WM_ERASEBKGND is sent, so an invalidation made
// while erasing stays pending. fErase is set when erasing was due but the handler returned zero.
// The paint rectangle is always the whole client area, and is filled only if the window survived
// the erase message.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  Window* w = FindWindowModel(hwnd);
  if (!w) return nullptr;
  HDC h = GetDC(hwnd);
  find_dc(h)->painting = true;
  bool erase = w->erase;
  w->invalid = false;
  w->erase = false;
  BOOL erased = TRUE;
  if (erase) erased = static_cast<BOOL>(SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(h), 0));
  if (ps) {
    *ps = PAINTSTRUCT{};
    ps->hdc = h;
    ps->fErase = erase && !erased;
    if (FindWindowModel(hwnd)) ps->rcPaint = w->client_rect();
  }
  return h;
}

// Ending a paint only releases the DC that BeginPaint made.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps) ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

// A new memory DC draws into the shared 1x1 default bitmap until SelectObject puts another bitmap
// in.
HDC CreateCompatibleDC(HDC) { return add_dc(std::make_unique<DeviceContext>()); }

BOOL DeleteDC(HDC h) { return ReleaseDC(nullptr, h) ? TRUE : FALSE; }

// Each side must be 1 to 16384; new bitmaps start black.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::black);
  return MakeBitmap(image);
}

// The width is kept as given; qpen and Rectangle draw widths below 1 as 1.
HPEN CreatePen(int style, int width, COLORREF color) {
  auto obj = std::make_unique<GdiObject>();
  obj->kind = GdiKind::Pen;
  obj->pen_style = style;
  obj->pen_width = width;
  obj->color = color;
  obj->null = style == PS_NULL;
  return static_cast<HPEN>(add_object(std::move(obj)));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto obj = std::make_unique<GdiObject>();
  obj->kind = GdiKind::Brush;
  obj->color = color;
  return static_cast<HBRUSH>(add_object(std::move(obj)));
}

// The face is read up to 32 characters or the first null, and weight 0 becomes FW_NORMAL.
// Underline is set afterwards because MakeFont takes no underline.
HFONT CreateFontIndirectW(const LOGFONTW* lf) {
  if (!lf) return nullptr;
  std::u16string face;
  for (int i = 0; i < 32 && lf->lfFaceName[i]; ++i) face += lf->lfFaceName[i];
  HFONT f = MakeFont(face, lf->lfHeight, lf->lfWeight ? lf->lfWeight : FW_NORMAL, lf->lfItalic != 0);
  find_object(f)->underline = lf->lfUnderline != 0;
  return f;
}

// Only height, weight, italic, underline and face are used; a null face is stored as an empty
// name.
HFONT CreateFontW(int height, int, int, int, int weight, DWORD italic, DWORD underline, DWORD,
                  DWORD, DWORD, DWORD, DWORD, DWORD, LPCWSTR face) {
  HFONT f = MakeFont(face ? face : u"", height, weight ? weight : FW_NORMAL, italic != 0);
  find_object(f)->underline = underline != 0;
  return f;
}

HGDIOBJ GetStockObject(int index) { return stock_object(index); }

// Returns the previously selected object of the same kind, or null on error. Bitmaps go only into
// memory DCs, and selecting the default bitmap back stores null so target falls back to it. Icons
// cannot be selected.
HGDIOBJ SelectObject(HDC h, HGDIOBJ object) {
  DeviceContext* dc = find_dc(h);
  GdiObject* obj = find_object(object);
  if (!dc || !obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  GdiObject* old = nullptr;
  switch (obj->kind) {
    case GdiKind::Pen: old = dc->pen; dc->pen = obj; break;
    case GdiKind::Brush: old = dc->brush; dc->brush = obj; break;
    case GdiKind::Font: old = dc->font; dc->font = obj; break;
    case GdiKind::Bitmap:
      if (dc->window || dc->screen) return nullptr;  // only memory DCs take bitmaps
      old = dc->bitmap ? dc->bitmap : &tables().default_bitmap;
      dc->bitmap = obj == &tables().default_bitmap ? nullptr : obj;
      break;
    case GdiKind::Icon: return nullptr;
  }
  return old;
}

// Stock objects, unknown handles and objects selected in any DC are refused; on success the object
// and its wrapper are both removed.
BOOL DeleteObject(HGDIOBJ object) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(object);
  if (it == t.objects.end() || it->second->stock) return FALSE;
  // An object still selected into a DC stays until it is deselected; the
  // platform refuses the delete then.
  for (auto& [h, dc] : t.dcs)
    if (dc->pen == it->second.get() || dc->brush == it->second.get() ||
        dc->font == it->second.get() || dc->bitmap == it->second.get())
      return FALSE;
  t.objects.erase(it);
  t.wrappers.erase(object);
  return TRUE;
}

// Only bitmaps and fonts are described, and only into a buffer big enough for them; anything else
// gives 0. Bitmaps report 32 bits per pixel and width * 4 bytes per row. The face copy stops at 31
// characters, leaving the zeroed last one as the terminator.
int GetObjectW(HGDIOBJ object, int size, LPVOID out) {
  GdiObject* obj = find_object(object);
  if (!obj) return 0;
  if (obj->kind == GdiKind::Bitmap && out && size >= static_cast<int>(sizeof(BITMAP))) {
    BITMAP b{};
    b.bmWidth = obj->image.width();
    b.bmHeight = obj->image.height();
    b.bmWidthBytes = obj->image.width() * 4;
    b.bmPlanes = 1;
    b.bmBitsPixel = 32;
    *static_cast<BITMAP*>(out) = b;
    return sizeof(BITMAP);
  }
  if (obj->kind == GdiKind::Font && out && size >= static_cast<int>(sizeof(LOGFONTW))) {
    LOGFONTW lf{};
    lf.lfHeight = obj->height;
    lf.lfWeight = obj->weight;
    lf.lfItalic = obj->italic;
    for (size_t i = 0; i < obj->face.size() && i < 31; ++i) lf.lfFaceName[i] = obj->face[i];
    *static_cast<LOGFONTW*>(out) = lf;
    return sizeof(LOGFONTW);
  }
  return 0;
}

// A null source is allowed for the fill codes; a source that is given must be a known DC.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, DWORD rop) {
  DeviceContext* d = find_dc(dst);
  DeviceContext* s = src ? find_dc(src) : nullptr;
  if (!d || (src && !s)) return FALSE;
  blit(*d, x, y, width, height, s, sx, sy, width, height, rop);
  return TRUE;
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int sx, int sy, int swidth,
                int sheight, DWORD rop) {
  DeviceContext* d = find_dc(dst);
  DeviceContext* s = find_dc(src);
  if (!d || !s) return FALSE;
  blit(*d, x, y, width, height, s, sx, sy, swidth, sheight, rop);
  return TRUE;
}

// A null brush succeeds without painting. The rectangle's right and bottom edges are exclusive.
int FillRect(HDC h, const RECT* r, HBRUSH brush) {
  DeviceContext* dc = find_dc(h);
  GdiObject* b = find_object(brush);
  if (!dc || !r || !b) return 0;
  if (b->null) return 1;
  DcPainter p(*dc);
  if (!p) return 0;
  p->fillRect(QRect(r->left, r->top, r->right - r->left, r->bottom - r->top), qcolor(b->color));
  mark_painted(*dc);
  return 1;
}

// The brush fills the whole box, then the frame is four filled strips inside it, each clamped to
// the box size. Example: pen width 2 on (0,0)-(10,6) paints rows 0-1 and 4-5 and columns 0-1 and
// 8-9. A null brush leaves the inside untouched.
BOOL Rectangle(HDC h, int l, int t, int r, int b) {
  DeviceContext* dc = find_dc(h);
  if (!dc) return FALSE;
  DcPainter p(*dc);
  if (!p) return FALSE;
  if (dc->brush && !dc->brush->null) p->fillRect(QRect(l, t, r - l, b - t), qcolor(dc->brush->color));
  QPen pen = qpen(dc->pen);
  if (pen.style() != Qt::NoPen) {
    int w = std::max(dc->pen->pen_width, 1);
    QColor c = qcolor(dc->pen->color);
    // The frame lies inside the box, `w` pixels thick.
    p->fillRect(QRect(l, t, r - l, std::min(w, b - t)), c);
    p->fillRect(QRect(l, b - w, r - l, std::min(w, b - t)), c);
    p->fillRect(QRect(l, t, std::min(w, r - l), b - t), c);
    p->fillRect(QRect(r - w, t, std::min(w, r - l), b - t), c);
  }
  mark_painted(*dc);
  return TRUE;
}

// Empty or inverted rectangles fail; the mark is always drawn in black.
BOOL DrawFocusRect(HDC h, const RECT* r) {
  DeviceContext* dc = find_dc(h);
  if (!dc || !r || r->right <= r->left || r->bottom <= r->top) return FALSE;
  DcPainter p(*dc);
  if (!p) return FALSE;
  platform::ui::control_support::DrawFocusMark(*p.painter, QRect(r->left, r->top, r->right - r->left, r->bottom - r->top),
                                               Qt::black);
  mark_painted(*dc);
  return TRUE;
}

// The painter is new for each call, so pen and brush are set on it every time.
BOOL Ellipse(HDC h, int l, int t, int r, int b) {
  DeviceContext* dc = find_dc(h);
  if (!dc) return FALSE;
  DcPainter p(*dc);
  if (!p) return FALSE;
  p->setPen(qpen(dc->pen));
  p->setBrush(qbrush(dc->brush));
  p->drawEllipse(shape_rect(l, t, r, b, dc->pen));
  mark_painted(*dc);
  return TRUE;
}

// Example: radials through (r, cy) and (cx, t) give 0 and 90 degrees, a quarter going
// counter-clockwise from the right side up to the top.
BOOL Pie(HDC h, int l, int t, int r, int b, int xr1, int yr1, int xr2, int yr2) {
  DeviceContext* dc = find_dc(h);
  if (!dc) return FALSE;
  DcPainter p(*dc);
  if (!p) return FALSE;
  double cx = (l + r) / 2.0, cy = (t + b) / 2.0;
  // Angles as seen on the screen (y grows downwards), counter-clockwise positive.
  double a1 = std::atan2(-(yr1 - cy), xr1 - cx) * 180.0 / M_PI;
  double a2 = std::atan2(-(yr2 - cy), xr2 - cx) * 180.0 / M_PI;
  double span = a2 - a1;
  while (span <= 0) span += 360.0;  // equal radials draw the whole ellipse
  QRectF box = shape_rect(l, t, r, b, dc->pen);
  QPainterPath path;
  path.moveTo(box.center());
  path.arcTo(box, a1, span);
  path.closeSubpath();
  p->setPen(qpen(dc->pen));
  p->setBrush(qbrush(dc->brush));
  p->drawPath(path);
  mark_painted(*dc);
  return TRUE;
}

// Moves the current position only; nothing is drawn.
BOOL MoveToEx(HDC h, int x, int y, LPPOINT old) {
  DeviceContext* dc = find_dc(h);
  if (!dc) return FALSE;
  if (old) *old = dc->pos;
  dc->pos = {x, y};
  return TRUE;
}

// Once the DC has a target, the current position moves to the end point and the target is flagged
// as painted even when a null pen draws nothing.
BOOL LineTo(HDC h, int x, int y) {
  DeviceContext* dc = find_dc(h);
  if (!dc) return FALSE;
  {
    DcPainter p(*dc);
    if (!p) return FALSE;
    QPen pen = qpen(dc->pen);
    if (pen.style() != Qt::NoPen) {
      p->setPen(pen);
      if (dc->pos.x == x && dc->pos.y == y) {
        // nothing: the end point is left out
      } else if (pen.width() <= 1) {
        // One-pixel lines are stepped out pixel by pixel (Bresenham), the
        // end point left out, as the platform draws them.
        QPen dot = pen;
        dot.setWidth(0);
        p->setPen(dot);
        std::vector<QPoint> points;
        // Example: from (0,0) to (3,1) the loop plots (0,0), (1,0) and (2,1), and stops before
        // (3,1).
        int x0 = dc->pos.x, y0 = dc->pos.y;
        int dx = std::abs(x - x0), dy = -std::abs(y - y0);
        int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
        int err = dx + dy;
        // The cap of 65536 points bounds the loop for far-apart end points.
        while (!(x0 == x && y0 == y) && points.size() < 65536) {
          points.emplace_back(x0, y0);
          int e2 = 2 * err;
          if (e2 >= dy) { err += dy; x0 += sx; }
          if (e2 <= dx) { err += dx; y0 += sy; }
        }
        p->drawPoints(points.data(), static_cast<int>(points.size()));
      } else {
        // Wider lines go through Qt, with the flat caps set by qpen.
        p->drawLine(QPoint(dc->pos.x, dc->pos.y), QPoint(x, y));
      }
    }
  }
  dc->pos = {x, y};
  mark_painted(*dc);
  return TRUE;
}

namespace {
// Horizontally, centre beats right and right beats left. Vertical placement applies only to single
// lines; other text is top-aligned and wraps only with DT_WORDBREAK. Without DT_NOPREFIX an
// ampersand underlines the next character.
int qt_flags(UINT format) {
  int f = 0;
  if (format & DT_CENTER) f |= Qt::AlignHCenter;
  else if (format & DT_RIGHT) f |= Qt::AlignRight;
  else f |= Qt::AlignLeft;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) f |= Qt::AlignVCenter;
    else if (format & DT_BOTTOM) f |= Qt::AlignBottom;
    else f |= Qt::AlignTop;
  } else {
    f |= Qt::AlignTop;
    if (format & DT_WORDBREAK) f |= Qt::TextWordWrap;
  }
  if (!(format & DT_NOPREFIX)) f |= Qt::TextShowMnemonic;
  return f;
}
}  // namespace

// A negative count means the text runs to its null. The text is measured with the DC's font first;
// DT_CALCRECT then only moves the right and bottom edges to the measured size and draws nothing.
// The measured height is returned.
int DrawTextW(HDC h, LPCWSTR text, int count, LPRECT r, UINT format) {
  DeviceContext* dc = find_dc(h);
  if (!dc || !text || !r) return 0;
  std::u16string s = count < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(count));
  QString q = QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
  // Single-line text shows line breaks as spaces.
  if (format & DT_SINGLELINE) q.replace('\n', ' ');
  QFont font = QtFontFor(static_cast<HFONT>(static_cast<void*>(dc->font)));
  QFontMetrics metrics(font);
  QRect box(r->left, r->top, r->right - r->left, r->bottom - r->top);
  int flags = qt_flags(format);
  QRect needed = metrics.boundingRect(box, flags, q);
  if (format & DT_CALCRECT) {
    r->right = r->left + needed.width();
    r->bottom = r->top + needed.height();
    return needed.height();
  }
  if (format & DT_END_ELLIPSIS) q = metrics.elidedText(q, Qt::ElideRight, box.width());
  DcPainter p(*dc);
  if (!p) return 0;
  p->setFont(font);
  // The opaque background covers only the measured text, cut to the box.
  if (dc->bk_mode == OPAQUE) p->fillRect(needed.intersected(box), qcolor(dc->bk_color));
  p->setPen(qcolor(dc->text_color));
  if (format & DT_NOCLIP)
    p->drawText(box, flags, q);
  else {
    // IntersectClip keeps the DC's exclusions while also limiting text to the box.
    p->setClipRect(box, Qt::IntersectClip);
    p->drawText(box, flags, q);
  }
  mark_painted(*dc);
  return needed.height();
}

int SetBkMode(HDC h, int mode) {
  DeviceContext* dc = find_dc(h);
  // Other modes are refused with 0, and the current mode stays.
  if (!dc || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
  int old = dc->bk_mode;
  dc->bk_mode = mode;
  return old;
}

COLORREF SetBkColor(HDC h, COLORREF color) {
  DeviceContext* dc = find_dc(h);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->bk_color;
  dc->bk_color = color;
  return old;
}

COLORREF SetTextColor(HDC h, COLORREF color) {
  DeviceContext* dc = find_dc(h);
  if (!dc) return CLR_INVALID;
  COLORREF old = dc->text_color;
  dc->text_color = color;
  return old;
}

COLORREF GetPixel(HDC h, int x, int y) {
  DeviceContext* dc = find_dc(h);
  QImage* img = dc ? target(*dc) : nullptr;
  // Points outside the image or in the excluded region read as CLR_INVALID.
  if (!img || x < 0 || y < 0 || x >= img->width() || y >= img->height()) return CLR_INVALID;
  if (dc->excluded.contains(QPoint(x, y))) return CLR_INVALID;
  return colorref(img->pixel(x, y));
}

COLORREF SetPixel(HDC h, int x, int y, COLORREF color) {
  DeviceContext* dc = find_dc(h);
  QImage* img = dc ? target(*dc) : nullptr;
  if (!img || x < 0 || y < 0 || x >= img->width() || y >= img->height()) return CLR_INVALID;
  if (dc->excluded.contains(QPoint(x, y))) return CLR_INVALID;
  // Writes straight into the image and returns the colour as given.
  img->setPixel(x, y, ToQRgb(color));
  mark_painted(*dc);
  return color;
}

// Each call adds to the DC's excluded region, which DcPainter clips away and GetPixel and SetPixel
// refuse.
int ExcludeClipRect(HDC h, int l, int t, int r, int b) {
  DeviceContext* dc = find_dc(h);
  if (!dc) return 0;
  dc->excluded = dc->excluded.united(QRect(l, t, r - l, b - t));
  return 3;  // COMPLEXREGION
}

// A bitmap handle is accepted too. Zero width or height uses the image's own size; a non-null
// brush fills the box first, then the image is scaled into the box and drawn over it.
BOOL DrawIconEx(HDC h, int x, int y, HICON icon, int width, int height, UINT, HBRUSH brush, UINT) {
  DeviceContext* dc = find_dc(h);
  const QImage* img = IconImage(icon);
  if (!img) img = BitmapImage(reinterpret_cast<HBITMAP>(icon));
  if (!dc || !img) return FALSE;
  DcPainter p(*dc);
  if (!p) return FALSE;
  int w = width ? width : img->width(), hh = height ? height : img->height();
  if (GdiObject* b = find_object(brush); b && !b->null) p->fillRect(QRect(x, y, w, hh), qcolor(b->color));
  p->drawImage(QRect(x, y, w, hh), *img);
  mark_painted(*dc);
  return TRUE;
}

HBITMAP LoadBitmapW(HINSTANCE, LPCWSTR name) {
  const BinaryResource* r = FindBinaryResource(kBitmapResource, ParseResourceRef(name));
  if (!r) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND_VALUE);
    return nullptr;
  }
  if (r->size > static_cast<size_t>(std::numeric_limits<int>::max())) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  // Only the header is read now; the pixels are decoded on first use. The
  // bytes are copied: the table holding them may be unregistered before then.
  QByteArray bytes(reinterpret_cast<const char*>(r->data), static_cast<qsizetype>(r->size));
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer, "BMP");
  // Reading only the header checks that the data is a BMP of valid size before any object is made.
  if (!reader.canRead() || !reader.size().isValid()) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  auto obj = std::make_unique<GdiObject>();
  obj->kind = GdiKind::Bitmap;
  // find_object decodes these bytes on the first lookup.
  obj->pending_bitmap = std::move(bytes);
  return static_cast<HBITMAP>(add_object(std::move(obj)));
}

namespace {

// The icon resource's picture at the asked size (0 x 0: as stored, largest).
HICON load_icon(LPCWSTR name, int cx, int cy) {
  const BinaryResource* r = FindBinaryResource(kIconResource, ParseResourceRef(name));
  if (!r) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND_VALUE);
    return nullptr;
  }
  QImage image = decode_icon(r->data, r->size, cx, cy);
  if (image.isNull()) {
    SetLastError(ERROR_BAD_FORMAT);
    return nullptr;
  }
  if (cx > 0 && cy > 0 && image.size() != QSize(cx, cy))
    image = image.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return MakeIcon(image);
}

}  // namespace

HICON LoadIconW(HINSTANCE, LPCWSTR name) { return load_icon(name, 0, 0); }

// Bitmaps ignore size and flags. Icons need each side in 0 to 1024, and without LR_SHARED each
// call makes a new icon.
HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT flags) {
  if (type == IMAGE_BITMAP) return LoadBitmapW(instance, name);
  if (type != IMAGE_ICON) return nullptr;
  if (cx < 0 || cy < 0 || cx > 1024 || cy > 1024) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(flags & LR_SHARED)) return load_icon(name, cx, cy);
  // Shared icons: one per resource and size, for the life of the process.
  static std::mutex mutex;
  static auto* shared = new std::map<std::tuple<std::u16string, int, int>, HICON>;
  const ResourceRef ref = ParseResourceRef(name);
  std::lock_guard lock(mutex);
  auto key = std::make_tuple(ref.key(), cx, cy);
  // A cached icon is reused only while its handle still resolves to an icon.
  if (auto it = shared->find(key); it != shared->end() && IconImage(it->second)) return it->second;
  HICON icon = load_icon(name, cx, cy);
  if (!icon) return nullptr;
  // Marked shared so DestroyIcon leaves it for the cache.
  find_object(icon)->shared = true;
  (*shared)[key] = icon;
  return icon;
}

// Shared icons report success but stay, since the LoadImageW cache still hands them out.
BOOL DestroyIcon(HICON icon) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.objects.find(icon);
  if (it == t.objects.end() || it->second->kind != GdiKind::Icon) return platform::fail(ERROR_INVALID_HANDLE);
  if (!it->second->shared) t.objects.erase(it);
  return TRUE;
}

// Each call makes two new bitmaps. In the mask, pixels with alpha under 128 become white and the
// rest black; the colour bitmap is the icon image made opaque. The hotspot is the image centre.
BOOL GetIconInfo(HICON icon, ICONINFO* info) {
  if (!info) return platform::fail(ERROR_INVALID_PARAMETER);
  const QImage* image = IconImage(icon);
  if (!image) return platform::fail(ERROR_INVALID_HANDLE);
  QImage mask(image->size(), QImage::Format_RGB32);
  for (int y = 0; y < image->height(); ++y)
    for (int x = 0; x < image->width(); ++x)
      mask.setPixel(x, y, qAlpha(image->pixel(x, y)) < 128 ? 0xFFFFFFFFu : 0xFF000000u);
  *info = ICONINFO{TRUE, static_cast<DWORD>(image->width() / 2), static_cast<DWORD>(image->height() / 2),
                   MakeBitmap(mask), MakeBitmap(*image)};
  return TRUE;
}

// ---- image lists ----

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int, int) {
  // The growth counts are not used; each side must be 1 to 1024.
  if (cx <= 0 || cy <= 0 || cx > 1024 || cy > 1024) return nullptr;
  auto list = std::make_unique<ImageList>();
  list->cx = cx;
  list->cy = cy;
  list->flags = flags;
  HIMAGELIST h = reinterpret_cast<HIMAGELIST>(list.get());
  std::lock_guard lock(tables().mutex);
  tables().image_lists[h] = std::move(list);
  return h;
}

BOOL ImageList_Destroy(HIMAGELIST h) {
  // The system list cannot be destroyed.
  if (h == SystemImageList()) return FALSE;
  std::lock_guard lock(tables().mutex);
  return tables().image_lists.erase(h) ? TRUE : FALSE;
}

// The mask argument is not used. A strip w pixels wide adds w / cx images, at least one. Example:
// a 64 x 16 strip into a 16 x 16 list adds 4 images and returns the first one's index.
int ImageList_Add(HIMAGELIST h, HBITMAP image, HBITMAP) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.image_lists.find(h);
  const QImage* img = BitmapImage(image);
  if (it == t.image_lists.end() || !img) return -1;
  ImageList& list = *it->second;
  // A strip of several images adds each of them.
  int n = std::max(1, img->width() / list.cx);
  int first = static_cast<int>(list.images.size());
  for (int i = 0; i < n; ++i)
    list.images.push_back(img->copy(i * list.cx, 0, list.cx, list.cy).convertToFormat(QImage::Format_ARGB32));
  return first;
}

// The icon is scaled to the list's cell size; the new image's index is returned.
int ImageList_AddIcon(HIMAGELIST h, HICON icon) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.image_lists.find(h);
  const QImage* img = IconImage(icon);
  if (it == t.image_lists.end() || !img) return -1;
  ImageList& list = *it->second;
  list.images.push_back(img->scaled(list.cx, list.cy));
  return static_cast<int>(list.images.size()) - 1;
}

int ImageList_GetImageCount(HIMAGELIST h) {
  auto& t = tables();
  std::lock_guard lock(t.mutex);
  auto it = t.image_lists.find(h);
  return it == t.image_lists.end() ? 0 : static_cast<int>(it->second->images.size());
}


// The one framework call that paints by itself (the rest are in gdi_wrappers.cpp).
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
  // Drawing through the DC's handle keeps its exclusions clipping the fill.
  DeviceContext* dc = find_dc(m_hDC);
  if (!dc) return;
  DcPainter p(*dc);
  if (!p) return;
  p->fillRect(QRect(x, y, cx, cy), qcolor(color));
  dc->bk_color = color;  // as on the platform, the background colour is set too
  mark_painted(*dc);
}

#include "platform/fs/crt_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/error.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"
#include "platform/fs/file_api.h"

namespace platform::fs {

class CFile {
 public:
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool readable = false, writable = false, append = false, text = false;
  bool eof = false, error = false;
  // A stream that only reads takes the file in pieces of kAhead bytes (a
  // program reading a character at a time makes one file call a piece, not
  // one a character); [ahead_at, ahead_end) of `ahead` is still to be read.
  // A stream that also writes reads straight from the file, so its writes
  // and reads keep their order.
  static constexpr size_t kAhead = 4096;
  bool reads_ahead = false;
  size_t ahead_at = 0, ahead_end = 0;
  uint8_t ahead[kAhead];
};

namespace {

// Reads up to `n` bytes into `p`; false on a failed read (the error flag
// set), `done` 0 at the end.
bool read_some(CFile* f, uint8_t* p, size_t n, size_t* done) {
  *done = 0;
  if (f->reads_ahead && f->ahead_at == f->ahead_end && n < CFile::kAhead) {
    DWORD got = 0;
    if (!ReadFile(f->handle, f->ahead, static_cast<DWORD>(CFile::kAhead), &got, nullptr)) {
      f->error = true;
      return false;
    }
    f->ahead_at = 0;
    f->ahead_end = got;
    if (!got) return true;  // the end
  }
  if (f->ahead_at < f->ahead_end) {
    *done = std::min(n, f->ahead_end - f->ahead_at);
    std::memcpy(p, f->ahead + f->ahead_at, *done);
    f->ahead_at += *done;
    return true;
  }
  DWORD got = 0;
  if (!ReadFile(f->handle, p, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &got, nullptr)) {
    f->error = true;
    return false;
  }
  *done = got;
  return true;
}

bool read_byte(CFile* f, uint8_t* b) {
  size_t done = 0;
  if (!read_some(f, b, 1, &done)) return false;
  if (!done) {
    f->eof = true;
    return false;
  }
  return true;
}

// Steps back over the last `count` bytes read (those of a piece read ahead
// are still in it).
void unread(CFile* f, LONGLONG count) {
  if (f->reads_ahead && f->ahead_at >= static_cast<size_t>(count)) {
    f->ahead_at -= static_cast<size_t>(count);
    return;
  }
  LARGE_INTEGER d;
  d.QuadPart = -count;
  SetFilePointerEx(f->handle, d, nullptr, FILE_CURRENT);
}

bool write_raw(CFile* f, const void* data, size_t n) {
  if (!f->writable) {
    f->error = true;
    return false;
  }
  if (f->append) {
    LARGE_INTEGER zero{};
    SetFilePointerEx(f->handle, zero, nullptr, FILE_END);
  }
  DWORD done = 0;
  if (n && (!WriteFile(f->handle, data, static_cast<DWORD>(n), &done, nullptr) || done != n)) {
    f->error = true;
    return false;
  }
  return true;
}

// Writes bytes, adding a CR before each LF in text mode.
bool write_bytes(CFile* f, const uint8_t* p, size_t n) {
  if (!f->text) return write_raw(f, p, n);
  std::string out;
  out.reserve(n + n / 16);
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == '\n') out += '\r';
    out += static_cast<char>(p[i]);
  }
  return write_raw(f, out.data(), out.size());
}

// Reads one byte, turning CR LF into LF in text mode. -1 at the end.
int get_byte(CFile* f) {
  uint8_t b;
  if (!f->readable) {
    f->error = true;
    return -1;
  }
  if (!read_byte(f, &b)) return -1;
  if (f->text && b == '\r') {
    uint8_t next;
    if (read_byte(f, &next)) {
      if (next == '\n') return '\n';
      unread(f, 1);
    }
    f->eof = false;
  }
  return b;
}

// Expands a printf-style format into UTF-16 text.
std::u16string format_text(const char* fmt, va_list args) {
  std::u16string out;
  for (size_t i = 0; fmt[i]; ++i) {
    if (fmt[i] != '%') {
      out += static_cast<char16_t>(static_cast<unsigned char>(fmt[i]));
      continue;
    }
    ++i;
    bool left = false, zero = false;
    for (;; ++i) {
      if (fmt[i] == '-') left = true;
      else if (fmt[i] == '0') zero = true;
      else break;
    }
    int width = 0;
    while (fmt[i] >= '0' && fmt[i] <= '9') width = width * 10 + (fmt[i++] - '0');
    int longs = 0;
    bool wide = false;
    for (;; ++i) {
      if (fmt[i] == 'l') { ++longs; wide = true; }
      else if (fmt[i] == 'h') {}
      else if (fmt[i] == 'I' && fmt[i + 1] == '6' && fmt[i + 2] == '4') { longs = 2; i += 2; }
      else break;
    }
    std::u16string piece;
    char num[32];
    char c = fmt[i];
    switch (c) {
      case '%': piece = u"%"; break;
      case 'c':
        piece = std::u16string(1, static_cast<char16_t>(va_arg(args, int)));
        break;
      case 's':
        if (wide) {
          const char16_t* s = va_arg(args, const char16_t*);
          piece = s ? s : u"(null)";
        } else {
          const char* s = va_arg(args, const char*);
          piece = to_utf16(s ? s : "(null)");
        }
        break;
      case 'S': {  // wide text in a narrow format
        const char16_t* s = va_arg(args, const char16_t*);
        piece = s ? s : u"(null)";
        break;
      }
      case 'd':
      case 'i':
        if (longs >= 2) std::snprintf(num, sizeof num, "%lld", va_arg(args, long long));
        else if (longs == 1) std::snprintf(num, sizeof num, "%ld", va_arg(args, long));
        else std::snprintf(num, sizeof num, "%d", va_arg(args, int));
        piece = to_utf16(num);
        break;
      case 'u':
      case 'x':
      case 'X': {
        const char* f = c == 'u' ? "%llu" : c == 'x' ? "%llx" : "%llX";
        unsigned long long v = longs >= 2 ? va_arg(args, unsigned long long)
                               : longs == 1 ? va_arg(args, unsigned long)
                                            : va_arg(args, unsigned int);
        std::snprintf(num, sizeof num, f, v);
        piece = to_utf16(num);
        break;
      }
      default:
        return out;  // an unknown conversion ends the output rather than guessing at the arguments
    }
    if (static_cast<int>(piece.size()) < width) {
      std::u16string pad(static_cast<size_t>(width) - piece.size(), zero && !left ? u'0' : u' ');
      piece = left ? piece + std::u16string(pad.size(), u' ') : pad + piece;
    }
    out += piece;
  }
  return out;
}

}  // namespace

}  // namespace platform::fs

using platform::fs::CFile;

CFILE* _wfopen(const WCHAR* name, const WCHAR* mode_text) {
  if (!name || !mode_text) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string mode(mode_text);
  auto f = std::make_unique<CFile>();
  if (mode.empty()) return nullptr;
  if (mode.find(u',') != std::u16string::npos) {  // no encoded (",ccs=") streams
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char16_t kind = mode[0];
  bool plus = mode.find(u'+') != std::u16string::npos;
  f->text = mode.find(u'b') == std::u16string::npos;
  DWORD disposition;
  switch (kind) {
    case u'r': disposition = OPEN_EXISTING; f->readable = true; f->writable = plus; break;
    case u'w': disposition = CREATE_ALWAYS; f->writable = true; f->readable = plus; break;
    case u'a': disposition = OPEN_ALWAYS; f->writable = true; f->append = true; f->readable = plus; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
  DWORD access = (f->readable ? GENERIC_READ : 0) | (f->writable ? GENERIC_WRITE : 0);
  f->handle = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition, 0, nullptr);
  if (f->handle == INVALID_HANDLE_VALUE) return nullptr;
  f->reads_ahead = f->readable && !f->writable;
  return f.release();
}

int fclose(CFILE* f) {
  if (!f) return EOF;
  BOOL ok = CloseHandle(f->handle);
  delete f;
  return ok ? 0 : EOF;
}

size_t fread(void* buffer, size_t size, size_t count, CFILE* f) {
  if (!f || !buffer || !size || !count) return 0;
  if (!f->readable) {
    f->error = true;
    return 0;
  }
  size_t total = size * count;
  if (total / size != count) return 0;
  auto* p = static_cast<uint8_t*>(buffer);
  size_t got = 0;
  if (!f->text) {
    while (got < total) {
      size_t done = 0;
      if (!platform::fs::read_some(f, p + got, total - got, &done)) break;
      if (!done) {
        f->eof = true;
        break;
      }
      got += done;
    }
  } else {
    while (got < total) {
      int b = platform::fs::get_byte(f);
      if (b < 0) break;
      p[got++] = static_cast<uint8_t>(b);
    }
  }
  return got / size;
}

size_t fwrite(const void* buffer, size_t size, size_t count, CFILE* f) {
  if (!f || !buffer || !size || !count) return 0;
  size_t total = size * count;
  if (total / size != count) return 0;
  return platform::fs::write_bytes(f, static_cast<const uint8_t*>(buffer), total) ? count : 0;
}

int ferror(CFILE* f) { return f && f->error ? 1 : 0; }
// Writes go to the file as they are made, so there is nothing to hand over;
// like the C library's fflush this does not force the data onto the disk.
int fflush(CFILE* f) { return f ? 0 : EOF; }

char* fgets(char* buffer, int size, CFILE* f) {
  if (!f || !buffer || size <= 0) return nullptr;
  int n = 0;
  while (n < size - 1) {
    int c = platform::fs::get_byte(f);
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = 0;
  return n ? buffer : nullptr;
}

int fputs(const char* text, CFILE* f) {
  if (!f || !text) return EOF;
  return platform::fs::write_bytes(f, reinterpret_cast<const uint8_t*>(text), std::strlen(text)) ? 0 : EOF;
}

int fprintf(CFILE* f, const char* format, ...) {
  if (!f || !format) return -1;
  va_list args;
  va_start(args, format);
  std::u16string text = platform::fs::format_text(format, args);
  va_end(args);
  std::string bytes = platform::to_utf8(text);
  return platform::fs::write_bytes(f, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())
             ? static_cast<int>(bytes.size())
             : -1;
}

/*
 * Builds the secure deletion's descriptions of a target and its hex dump lines. PartitionHead and
 * DiskHead form the text heads; the progress text adds the size in 512-byte units, while the
 * report text ends in a blank. HexOffsetDigits picks one offset width per target, so that
 * FormatHexLine gives every line of a dump the same columns.
 */
#include "mainapp/page_parts/deletion_texts.h"

#include <algorithm>

#include "disk/disk_context.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"

namespace {

CString PartitionHead(const DiskSelectionRecord& target) {
  CString text = LookupString(u"IDS_Partition");
  text += u" (";
  // A partition without a letter shows a blank between the parentheses and the colon.
  text += target.driveLetter ? target.driveLetter : u' ';
  text += u":) ";
  text += CString(target.fileSystemName);
  return text;
}

// "Disk N model". The disk word carries a trailing blank of its own (the
// copy status lines join it straight to the number): one blank is enough.
CString DiskHead(const DiskSelectionRecord& target) {
  CString text = LookupString(u"IDS_Disk");
  // The looked-up word's own trailing blanks are dropped so that exactly one separates it from the
  // number.
  text.TrimRight();
  text += u" ";
  text += IntToText(target.diskNumber.value);
  text += u" ";
  text += CString(target.model);
  return text;
}

}  // namespace

uint64_t TargetSizeUnits(const DiskSelectionRecord& target) {
  const int32_t m = SectorMultiplierOf(target.diskNumber);
  // A multiplier of 0 or less is taken as 1; for example, 1000 native sectors with a multiplier of
  // 8 give 8000 units.
  return target.sectorCount * static_cast<uint64_t>(m > 0 ? m : 1);
}

CString DeletionTargetText(const DiskSelectionRecord& target) {
  CString text;
  if (target.kind == kSelectionWholeDisk) {
    text = DiskHead(target);
  } else if (target.driveLetter == u' ' || target.driveLetter == 0) {
    text = LookupString(u"IDS_Partition");
    text += u" (#";
    text += Int64ToText(static_cast<int64_t>(target.startSector));
    text += u") ";
    text += CString(target.fileSystemName);
  } else {
    text = PartitionHead(target);
  }
  text += u" ";
  text += FormatSectorCount(TargetSizeUnits(target));
  return text;
}

CString DeletionReportTargetText(const DiskSelectionRecord& target) {
  CString text;
  if (target.kind == kSelectionWholeDisk) {
    text = DiskHead(target);
  } else {
    text = PartitionHead(target);
  }
  text += u" ";
  return text;
}

int HexOffsetDigits(uint64_t bytes) {
  int digits = 1;
  // Counts the hex digits of the last offset, bytes - 1. For example, 2^40 bytes gives f...f with
  // 10 digits, so the width is 10, while 2^40 + 1 bytes gives 11. Zero bytes are treated as offset
  // 0.
  for (uint64_t last = bytes > 0 ? bytes - 1 : 0; last >>= 4;) ++digits;
  return std::clamp(digits, kHexOffsetDigits, kHexOffsetMostDigits);
}

void FormatHexLine(WCHAR (&line)[kHexLineColumns + 1], const uint8_t* data, uint32_t offset, uint64_t sector,
                   int digits) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  digits = std::clamp(digits, kHexOffsetDigits, kHexOffsetMostDigits);
  // Wider offsets move the columns after them right; the last character of
  // the widest line (column 76 + 6) stays inside the 85 columns.
  const int shift = digits - kHexOffsetDigits;
  for (int c = 0; c < kHexLineColumns; ++c) line[c] = u' ';
  line[kHexLineColumns] = 0;
  // For example, sector 2 at offset 16 gives byte 1040, which is 0x410 and is written as
  // "0000000410" in 10 digits, lowest digit rightmost.
  uint64_t v = sector * 512 + offset;
  for (int c = digits - 1; c >= 0; --c, v >>= 4) line[c] = kDigits[v & 15];
  for (int k = 0; k < 16; ++k) {
    const uint8_t b = data[offset + k];
    // With shift 0, the pairs fill columns 12 to 58 and the characters fill 61 to 76; columns 10
    // and 11 and 59 and 60 stay blank.
    line[shift + 12 + 3 * k] = kDigits[b >> 4];
    line[shift + 13 + 3 * k] = kDigits[b & 15];
    line[shift + 61 + k] = (b >= 0x20 && b <= 0x7E) ? static_cast<WCHAR>(b) : u'.';
  }
}

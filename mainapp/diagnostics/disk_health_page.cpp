#include "mainapp/diagnostics/disk_health_page.h"

#include <algorithm>
#include <initializer_list>

#include "disk/disk_context.h"
#include "disk/disk_tables.h"
#include "disk/listed_disks.h"
#include "disk/partition_list.h"
#include "disk/volume_space.h"
#include "mainapp/diagnostics/drive_properties.h"
#include "mainapp/records/disk_list_images.h"
#include "platform/core/fresh_state.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_map.h"
#include "program_support/language_table.h"
#include "program_support/number_text.h"
#include "program_support/registry_readers.h"

int32_t HealthDiskNumber = -1;
DRUM_FRESH_STATE(HealthDiskNumber);

BEGIN_MESSAGE_MAP(CDiskDiagnose, CBDialog)
  ON_BN_CLICKED(kClose, &CDiskDiagnose::OnCancel)
  ON_WM_CTLCOLOR()
  ON_NOTIFY(TVN_SELCHANGED, kTree, &CDiskDiagnose::OnSelChanged)
END_MESSAGE_MAP()

namespace {

constexpr DWORD_PTR kPartitionItem = 0xFFFF;
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kValueBlue = RGB(57, 158, 236);
// The labels before the values and the two list headings: black text, or the
// default, would be lost on the page's dark background, which the white and
// blue texts need; a pale blue keeps them apart from the values.
constexpr COLORREF kLabel = RGB(190, 208, 226);

}  // namespace

namespace {

CString TemperatureLine(int celsius, int fahrenheit) {
  const char16_t* verdict = fahrenheit < 150    ? u"IDS_HealthTempGood"
                            : fahrenheit <= 250 ? u"IDS_HealthTempAttention"
                                                : u"IDS_HealthTempBad";
  CString text;
  text.Format(u"%dC/%dF (", celsius, fahrenheit);
  return text + LookupString(verdict) + u")";
}

// "Label: value" in the page's language.
CString LabelledLine(LPCWSTR label, const CString& value) { return LookupString(label) + u": " + value; }

}  // namespace

CString TemperatureText(int fahrenheit) { return TemperatureLine((5 * fahrenheit - 160) / 9, fahrenheit); }

CString TemperatureTextOfRaw(uint64_t raw) {
  // The raw value's low byte is the temperature in degrees Celsius; the
  // bytes above it hold the lowest and highest seen on some drives. The byte
  // is unsigned; 128 degrees and more is no temperature a working drive
  // reports, so such a byte is shown as unknown rather than as a reading.
  const int celsius = static_cast<int>(raw & 0xFF);
  if (celsius >= 0x80) return LookupString(u"IDS_UNKNOWN");
  const int fahrenheit = celsius * 9 / 5 + 32;
  return TemperatureLine(celsius, fahrenheit);
}

CString PowerOnTimeText(uint64_t hours) {
  CString days, total;
  days.Format(u"%llu ", static_cast<unsigned long long>(hours / 24));
  total.Format(u" (%llu ", static_cast<unsigned long long>(hours));
  return days + LookupString(u"IDS_HealthDays") + total + LookupString(u"IDS_HealthHours") + u")";
}

CString UniqueDeviceId(const CString& enumValue) {
  CString part = enumValue.Mid(enumValue.ReverseFind(u'\\') + 1);
  const int amp = part.GetLength() > 1 ? part.Find(u'&', 1) : -1;
  if (amp < 0) return CString();
  if (amp >= 5) return part.Left(amp);
  part = part.Mid(amp + 1);
  const int next = part.GetLength() > 1 ? part.Find(u'&', 1) : -1;
  return next < 0 ? part : part.Left(next);
}

uint64_t SumUsedSpaceOfDisk(PhysicalDiskNumber physical) {
  uint64_t used = 0;
  const int32_t volumes = std::min(DiskContext.letterVolumeCount, kMaxLetterVolumes);
  for (int32_t l = 1; l <= volumes; ++l) {
    const int index = LetterIndex(DiskContext.letterVolumes[l].letter);
    if (index >= 0 && DiskContext.letterToDisk[index] == physical.value + 1)
      used += GetVolumeUsedSectors(static_cast<WCHAR>(DiskContext.letterVolumes[l].letter));
  }
  return used;
}

CDiskDiagnose::CDiskDiagnose(CWnd* parent) : CBDialog(IDD, parent) {}

CTreeCtrl* CDiskDiagnose::Tree() { return dynamic_cast<CTreeCtrl*>(GetDlgItem(kTree)); }

BOOL CDiskDiagnose::OnInitDialog() {
  CBDialog::OnInitDialog();
  SetBackgroundBitmap(kBackground);  // tiled, the base's first mode
  for (size_t i = 0; i < std::size(kTransparentStatics); ++i) statics_[i].SubclassDlgItem(kTransparentStatics[i], this);
  ApplyPageHeader(*this, fonts_, u"IDS_DiskHealthH1");
  SetDlgItemText(kSubHeading, LookupString(u"IDS_DiskHealthH2"));
  SetDlgItemText(kClose, LookupString(u"IDS_Cancel"));
  // The headings and labels the script holds in English.
  SetDlgItemText(kListHeading, CString(u"   ") + LookupString(u"IDS_HealthDiskList"));
  SetDlgItemText(kDetailHeading, LookupString(u"IDS_HealthDetails"));
  SetDlgItemText(kTemperatureLabel, LookupString(u"IDS_HealthTemperature"));
  SetDlgItemText(kReliabilityLabel, LookupString(u"IDS_HealthReliability"));
  SetDlgItemText(kPerformanceLabel, LookupString(u"IDS_HealthPerformance"));
  // No verdict before a disk is chosen. The transparent statics keep what
  // lies under them when they first paint and paint it back under every
  // new text: a template text there would show through each verdict.
  SetDlgItemText(kVerdict, CString());
  SetDlgItemText(kVerdictNote, CString());
  valueFont_.CreateFont(13, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, u"Verdana");
  for (int id : {kTemperature, kReliability, kPerformance})
    if (CWnd* w = GetDlgItem(id)) w->SetFont(&valueFont_, TRUE);
  HealthDiskNumber = -1;
  DiskContext.diskCount = ReadDiskCount();
  EnumerateDisks();
  MapLettersToDisks();
  ListLetterVolumes();
  if (CTreeCtrl* tree = Tree()) {
    tree->SetImageList(CreateDiskListImages(), TVSIL_NORMAL);
    for (int32_t n = 1; n <= std::min(DiskContext.diskCount, kMaxListedDisks); ++n) {
      const PhysicalDiskNumber physical = ListedPhysicalDisk(ListedDiskIndex{n - 1});
      CString model = DiskContext.listedModel[n];
      if (physical.is_none() || model.Trim().IsEmpty()) continue;
      CString text = LookupString(u"IDS_Drive") + IntToText(physical.value) + u" " + DiskContext.listedBusName[n] + u" " +
                     FormatSectorCount(DiskContext.listedDiskSize[n]);
      HTREEITEM disk = tree->InsertItem(text, kImageDiskRow, kImageDiskRow);
      tree->SetItemData(disk, static_cast<DWORD_PTR>(physical.value));
      const int32_t count =
          DiskContext.listedDiskSize[n] != 0 ? ReadPartitionList(sharedPartitionBuffer, physical) : 0;
      const int32_t m = SectorMultiplierOf(physical) > 0 ? SectorMultiplierOf(physical) : 1;
      for (int32_t k = 0; k < std::min(count, kMaxPartitions); ++k) {
        const PartitionEntry& p = sharedPartitionBuffer[k];
        for (int32_t l = 1; l <= std::min(DiskContext.letterVolumeCount, kMaxLetterVolumes); ++l) {
          const LetterVolume& v = DiskContext.letterVolumes[l];
          if (v.start * static_cast<uint64_t>(m) != p.start || LetterPhysicalDisk(v.letter) != physical)
            continue;
          CString child;
          child += static_cast<WCHAR>(v.letter);
          child += u":  " + PartitionTypeName(p.type) + u"  " + FormatSectorCount(p.length);
          HTREEITEM item = tree->InsertItem(child, kImagePartitionRow, kImagePartitionRow, disk);
          tree->SetItemData(item, kPartitionItem);
        }
      }
      tree->Expand(disk, TVE_EXPAND);
    }
  }
  if (auto* list = dynamic_cast<CListCtrl*>(GetDlgItem(kList))) PrepareDrivePropertyList(*list, {140, 160, 120, 90});
  return TRUE;
}

void CDiskDiagnose::OnSelChanged(NMHDR*, LRESULT* result) {
  *result = 0;
  CTreeCtrl* tree = Tree();
  HTREEITEM item = tree ? tree->GetSelectedItem() : nullptr;
  if (!item || tree->GetItemData(item) == kPartitionItem) return;
  HealthDiskNumber = static_cast<int32_t>(tree->GetItemData(item));
  CString name = tree->GetItemText(item);
  const int blank = name.Find(u' ', LookupString(u"IDS_Drive").GetLength());
  SetDlgItemText(kDiskName, blank > 0 ? name.Left(blank) : name);
  FillHealthDetails();
}

void CDiskDiagnose::FillHealthDetails() {
  const PhysicalDiskNumber d{HealthDiskNumber};
  const ListedDiskIndex listed = ListedIndexOfPhysical(d);
  auto* list = dynamic_cast<CListCtrl*>(GetDlgItem(kList));
  if (!list || d.is_none() || listed.is_none()) return;
  const DriveReading drive(reader_, d);
  // Power-on time and temperature are the drive's raw counts: the normalised
  // values are the maker's own scales, not hours or degrees.
  const SmartAttribute* powerOn = drive.Find(kSmartPowerOnHours);
  const CString days = powerOn ? IntToText(static_cast<int32_t>(std::min<uint64_t>(powerOn->rawFull / 24, INT32_MAX)))
                               : CString();
  const uint64_t size = ListedSize(listed);
  const uint64_t used = SumUsedSpaceOfDisk(d);
  ShowDriveProperties(*list, drive, {{u"IDS_HealthSerial", drive.enabled() ? drive.record().serialText : CString(), {}}},
                      size, used, {u"IDS_HealthRunningDays", days, drive.worst(kSmartPowerOnHours)});
  CString enumKey;
  enumKey.Format(u"%d", d.value);
  SetDlgItemText(kTypeLine, LabelledLine(u"IDS_HealthType", ListedBusName(listed)));
  SetDlgItemText(kModelLine, LabelledLine(u"IDS_HealthModel", ListedModel(listed)));
  SetDlgItemText(kUniqueIdLine, LabelledLine(u"IDS_HealthUdid", UniqueDeviceId(ReadRegistryString(
                                                          HKEY_LOCAL_MACHINE, u"SYSTEM\\ControlSet001\\Services\\disk\\Enum", enumKey))));
  SetDlgItemText(kCapacityLine, LabelledLine(u"IDS_HealthCapacity", FormatSectorCount(size)));
  SetDlgItemText(kUsedSpaceLine, LabelledLine(u"IDS_HealthUsedSpace", FormatSectorCount(used)));
  SetDlgItemText(kPowerOnLine,
                 LabelledLine(u"IDS_HealthPowerOnTime", powerOn ? PowerOnTimeText(powerOn->rawFull) : CString(u"-")));
  const SmartAttribute* temperature = drive.Find(kSmartTemperature);
  SetDlgItemText(kTemperature, temperature ? TemperatureTextOfRaw(temperature->rawFull) : CString(u"-"));
  // The status lines follow the drive: an attribute at or below its threshold
  // is a failing one.
  bool failing = false;
  for (int i = 0; drive.enabled() && i < kSmartAttributeSlots; ++i) {
    const SmartAttribute& a = drive.record().attributes[i];
    if (a.id != 0 && a.threshold > 0 && a.current <= a.threshold) failing = true;
  }
  // The verdict and its note, in the page's language.
  struct Verdict {
    LPCWSTR word, note;
  };
  const Verdict verdict = !drive.enabled() ? Verdict{u"IDS_HealthUnknown", u"IDS_HealthUnknownNote"}
                          : failing ? Verdict{u"IDS_HealthAttention", u"IDS_HealthAttentionNote"}
                                    : Verdict{u"IDS_HealthGood", u"IDS_HealthGoodNote"};
  SetDlgItemText(kVerdict, LookupString(verdict.word));
  SetDlgItemText(kVerdictNote, LookupString(verdict.note));
  auto orDash = [](const CString& value) { return value.IsEmpty() ? CString(u"-") : value; };
  SetDlgItemText(kReliability, orDash(drive.current(kSmartOfflineUncorrectable)));
  SetDlgItemText(kPerformance, orDash(drive.current(kSmartThroughput)));
}

// The texts over the background: white name and identity lines, pale blue
// labels and list headings, blue values, all on a transparent background
// with the null brush; the list's heading keeps a white background colour.
HBRUSH CDiskDiagnose::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctl_color) {
  HBRUSH brush = CBDialog::OnCtlColor(dc, wnd, ctl_color);
  const int id = wnd ? wnd->GetDlgCtrlID() : 0;
  auto among = [id](std::initializer_list<int> ids) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  if (among({kDiskName, kTypeLine, kModelLine, kUniqueIdLine, kPowerOnLine, kCapacityLine, kUsedSpaceLine, kVerdict,
             kVerdictNote}))
    dc->SetTextColor(kWhite);
  else if (among({kTemperatureLabel, kReliabilityLabel, kPerformanceLabel, kDetailHeading}))
    dc->SetTextColor(kLabel);
  else if (among({kTemperature, kReliability, kPerformance}))
    dc->SetTextColor(kValueBlue);
  else if (id == kListHeading) {
    dc->SetTextColor(kLabel);
    dc->SetBkColor(kWhite);
  } else {
    return brush;
  }
  dc->SetBkMode(TRANSPARENT);
  return static_cast<HBRUSH>(::GetStockObject(NULL_BRUSH));
}

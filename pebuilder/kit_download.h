// The deployment kit's download and extraction, below the kit page: the
// kit's disc image fetched over HTTP from the kit vendor's server into
// DownloadFolder, with pause and resume, and then extracted into
// KitExtractFolder. Both tell their page through a JobReport; the page's
// Pause is the report's IsCancelled.
#pragma once

#include <cstdint>

#include "platform/core/cstring.h"
#include "program_support/job_report.h"

// The host of the kit vendor's download server (the simulated PC's
// machine.ini [network] section says where it goes).
inline constexpr const char16_t* kKitHost = u"download.kit-vendor.example";

extern CString KitDownloadUrl;
extern CString DownloadFolder;
extern CString DownloadFilePath;
extern int64_t DownloadTotal;
extern int64_t DownloadedBytes;
// The kit's address as the pause record keeps it: set by each download,
// emptied at the page's start.
extern CString PauseUrlCopy;

// The pause record (HKLM "Software\Downloader"): the folder, the bytes
// received as decimal text and the address; three empty texts once a
// download has been installed.
void WritePauseRecord(const CString& folder, const CString& length, const CString& url);

// How a download ended.
enum class DownloadResult {
  kComplete,
  kPaused,
  kFileFailed,   // the image file under DownloadFolder could not be made or written
  kOffline,      // no connection, or the request failed
  kBadAnswer,    // a status other than 200/206, or a zero length
  kNoLength,     // an answer that does not say how long the image is
  kRedirects,    // sent on too many times, or to a place other than http
  kRedirectUnreachable,  // sent on to a server this computer cannot reach
  kNoResume,     // a resumed download answered with a part that does not continue the file
  kTruncated,    // the connection ended before the announced length
};

// Fetches the kit's image for the UI language into DownloadFilePath (under
// DownloadFolder; KitDownloadUrl, DownloadFilePath and KitExtractFolder are
// set first): `fresh` from its first byte, else on from DownloadedBytes
// (those bytes that are really in the file). Received bytes are written
// in pieces of 1 MiB and counted in DownloadedBytes.
// `report` (may be null) gets a stage "download" with its result, the bar's
// range (the image's length) and its position (the bytes received), the
// status line ("IDS_DOWNLOADING" with the kilobytes received and in all) at
// the start and every 64 chunks, each repainted over the page's background
// (JobRepaint::LaterErased), and Serve before every chunk and every 50 ms
// while the server is waited for. The report's IsCancelled is a Pause:
// taken before the next chunk, or while the server is silent by giving the
// request up; the bytes received so far stay in the file, the pause record
// is written and the result is kPaused.
DownloadResult DownloadKitImage(JobReport* report, bool fresh);

// Extracts the downloaded image (DownloadFilePath) into KitExtractFolder.
// `report` (may be null) gets a stage "extraction" with its result, the
// status "IDS_EXTRACTISO", the extractor's progress and status texts, and
// a note (OK, owned by the page) when the file is no UDF image
// ("IDS_UDFNTFOUND"), is a damaged one ("IDS_UDFDAMAGED") or cannot be
// extracted ("extraction failed"). True when the kit's files are there.
bool ExtractKitImage(JobReport* report);

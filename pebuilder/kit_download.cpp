#include "pebuilder/kit_download.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "pebuilder/fennick_support.h"
#include "pebuilder/udf_image.h"
#include "platform/core/fresh_state.h"
#include "platform/fs/file_api.h"
#include "platform/net/wininet.h"
#include "platform/process/thread.h"
#include "platform/registry/registry.h"

CString KitDownloadUrl;
CString DownloadFolder;
CString DownloadFilePath;
int64_t DownloadTotal = 0;
int64_t DownloadedBytes = 0;
CString PauseUrlCopy;
DRUM_FRESH_STATE(KitDownloadUrl, DownloadFolder, DownloadFilePath, DownloadTotal, DownloadedBytes, PauseUrlCopy);

namespace {

constexpr DWORD kChunkBytes = 16384;
// Received chunks are gathered and written in pieces of this size.
constexpr size_t kWriteBytes = 1u << 20;
// The status line is said anew after this many chunks (every MiB).
constexpr int kChunksPerStatus = 64;
constexpr const char16_t* kPauseKey = u"Software\\Downloader";
constexpr const char16_t* kEnglishPath = u"/download/8/E/9/8E9BBC64-E6F8-457C-9B8D-F6C9A16E6D6A/KB3AIK_EN.iso";
constexpr const char16_t* kJapanesePath = u"/download/E/C/9/EC98BD8E-A6D3-400A-8B9B-5EFDC32693C0/KB3AIK_JA.iso";
// How often the page answers while the download waits for the server.
constexpr DWORD kAnswerMs = 50;

// The WinInet handles of one request, closed together.
struct KitRequest {
  HINTERNET internet = nullptr, connection = nullptr, request = nullptr;
  ~KitRequest() {
    for (HINTERNET h : {request, connection, internet})
      if (h) InternetCloseHandle(h);
  }
};

// The handles of the kit's request (made at once); HttpSendRequestW, which
// waits for the server, is left to the caller.
bool OpenKitRequest(KitRequest& r) {
  CString host = UrlHostPart(KitDownloadUrl);
  if (host.IsEmpty()) return false;
  CString object = KitDownloadUrl.Mid(host.GetLength() + 1);
  r.internet = InternetOpenW(u"HTTPDUMP_DEMO", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!r.internet) return false;
  r.connection = InternetConnectW(r.internet, host, INTERNET_DEFAULT_HTTP_PORT, nullptr, nullptr,
                                  INTERNET_SERVICE_HTTP, 0, 0);
  if (!r.connection) return false;
  r.request = HttpOpenRequestW(r.connection, u"GET", object, u"HTTP/1.0", nullptr, nullptr, 0, 0);
  return r.request != nullptr;
}

// A wait for the server on a thread of its own (see AwaitServer).
struct ServerWait {
  std::function<void()> work;
  static DWORD Run(LPVOID self) {
    static_cast<ServerWait*>(self)->work();
    return 0;
  }
};

bool PauseAsked(JobReport* report) { return report && report->IsCancelled(); }

// Runs `wait` (a call that waits for the server) on a thread of its own
// while the watcher keeps answering, its messages served every 50 ms; a
// Pause asked meanwhile runs `give_up` once, which must end the wait soon
// (it closes the request's handle).
void AwaitServer(JobReport* report, const std::function<void()>& wait, const std::function<void()>& give_up) {
  ServerWait job{wait};
  HANDLE worker = CreateThread(nullptr, 0, &ServerWait::Run, &job, 0, nullptr);
  if (!worker) {
    wait();
    return;
  }
  bool given_up = false;
  while (WaitForSingleObject(worker, kAnswerMs) == WAIT_TIMEOUT) {
    if (report) report->Serve();
    if (PauseAsked(report) && !given_up) {
      given_up = true;
      give_up();
    }
  }
  CloseHandle(worker);
}

// What a request that got no answer to go on with ends as, by its error.
DownloadResult FailedRequest(DWORD error) {
  switch (error) {
    case ERROR_HTTP_REDIRECT_FAILED: return DownloadResult::kRedirects;
    // The kit's own host was reached when the connection was made: a name
    // that cannot be reached now is one the server sent the request on to.
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return DownloadResult::kRedirectUnreachable;
    case ERROR_HTTP_INVALID_SERVER_RESPONSE: return DownloadResult::kNoResume;
    default: return DownloadResult::kOffline;
  }
}

// The status line, repainted over the page's background.
void ShowStatusLine(JobReport* report, const CString& text) {
  if (!report) return;
  report->ShowStatus(text);
  report->Repaint(JobRepaint::LaterErased);
}

CString ProgressText(int64_t received) {
  return LookupText(u"IDS_DOWNLOADING") + u" " + Int64ToText(received / 1024) + u" KB /" +
         Int64ToText(DownloadTotal / 1024) + u" KB ";
}

// The download's body; DownloadKitImage wraps it in its stage.
DownloadResult Download(JobReport* report, bool fresh) {
  if (fresh) DownloadedBytes = 0;
  CreateDirectoryW(DownloadFolder, nullptr);
  HANDLE file = CreateFileW(DownloadFilePath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            fresh ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return DownloadResult::kFileFailed;
  struct FileCloser {
    HANDLE h;
    ~FileCloser() { CloseHandle(h); }
  } closer{file};
  // A resume continues after the bytes that are really in the file.
  LARGE_INTEGER have{};
  if (!GetFileSizeEx(file, &have) || have.QuadPart < DownloadedBytes) DownloadedBytes = have.QuadPart > 0 ? have.QuadPart : 0;

  KitRequest r;
  if (!OpenKitRequest(r)) return DownloadResult::kOffline;
  // A pause while the server is silent gives the request up: its handle is
  // closed, which ends the wait on it.
  bool abandoned = false;
  auto give_up = [&] {
    InternetCloseHandle(r.request);
    r.request = nullptr;
    abandoned = true;
  };
  // A request given up stays paused, even when Resume was pressed before the
  // wait ended: the next press goes on from the bytes received.
  auto paused = [&] {
    WritePauseRecord(DownloadFolder, Int64ToText(DownloadedBytes), PauseUrlCopy);
    return DownloadResult::kPaused;
  };
  BOOL sent = FALSE;
  DWORD error = 0;  // of the call on the waiting thread
  HINTERNET request = r.request;
  AwaitServer(
      report,
      [&] {
        sent = HttpSendRequestW(request, nullptr, 0, nullptr, 0);
        if (!sent) error = GetLastError();
      },
      give_up);
  if (abandoned || PauseAsked(report)) return paused();
  if (!sent) return FailedRequest(error);
  DWORD status = 0, length = sizeof(status);
  if (!HttpQueryInfoW(r.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr) ||
      (status != HTTP_STATUS_OK && status != HTTP_STATUS_PARTIAL_CONTENT))
    return DownloadResult::kBadAnswer;
  LONG high = 0;
  DWORD low = InternetSetFilePointer(r.request, 0, &high, FILE_END, 0);
  // Without the image's length the download could not tell a whole image
  // from one cut off.
  if (low == INVALID_SET_FILE_POINTER) return DownloadResult::kNoLength;
  int64_t total = (static_cast<int64_t>(high) << 32) | low;
  if (total <= 0) return DownloadResult::kBadAnswer;
  // Another image than the one paused: start it from its first byte.
  if (total != DownloadTotal || DownloadedBytes > total) DownloadedBytes = 0;
  DownloadTotal = total;
  if (report) report->SetProgressRange(static_cast<int32_t>(DownloadTotal & 0xFFFFFFFF));
  ShowStatusLine(report, ProgressText(DownloadedBytes));
  LONG resume_high = static_cast<LONG>(DownloadedBytes >> 32);
  InternetSetFilePointer(r.request, static_cast<LONG>(DownloadedBytes & 0xFFFFFFFF), &resume_high, FILE_BEGIN, 0);
  LARGE_INTEGER at{};
  at.QuadPart = DownloadedBytes;
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return DownloadResult::kFileFailed;

  std::vector<uint8_t> pending;
  pending.reserve(kWriteBytes + kChunkBytes);
  auto flush = [&] {
    DWORD done = 0;
    bool ok = pending.empty() ||
              (WriteFile(file, pending.data(), static_cast<DWORD>(pending.size()), &done, nullptr) &&
               done == pending.size());
    if (ok) DownloadedBytes += static_cast<int64_t>(pending.size());
    pending.clear();
    return ok;
  };
  std::vector<uint8_t> buffer(kChunkBytes, 0);
  int chunks = 0;
  while (DownloadedBytes + static_cast<int64_t>(pending.size()) < DownloadTotal) {
    if (report) report->Serve();
    if (PauseAsked(report)) {
      if (!flush()) return DownloadResult::kFileFailed;
      return paused();
    }
    DWORD n = 0;
    BOOL read = FALSE;
    AwaitServer(
        report,
        [&] {
          read = InternetReadFile(request, buffer.data(), kChunkBytes, &n);
          if (!read) error = GetLastError();
        },
        give_up);
    if (!read) n = 0;
    // A read that asked the server anew (the first one of a resume) and got
    // no continuation of the file, or was sent where it cannot go: nothing
    // is added to the file, and the cause is told. A connection that broke
    // off leaves a download that can be resumed (below).
    if (!read && !abandoned && FailedRequest(error) != DownloadResult::kOffline) {
      if (!flush()) return DownloadResult::kFileFailed;
      return FailedRequest(error);
    }
    n = static_cast<DWORD>(std::min<int64_t>(n, DownloadTotal - DownloadedBytes - static_cast<int64_t>(pending.size())));
    pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
    if (abandoned) {
      if (!flush()) return DownloadResult::kFileFailed;
      return paused();
    }
    if (n == 0) break;
    if (pending.size() >= kWriteBytes && !flush()) return DownloadResult::kFileFailed;
    const int64_t seen = DownloadedBytes + static_cast<int64_t>(pending.size());
    if (report) report->SetProgressPos(static_cast<int32_t>(seen & 0xFFFFFFFF));
    if (++chunks == kChunksPerStatus) {
      ShowStatusLine(report, ProgressText(seen));
      chunks = 0;
    }
  }
  if (!flush()) return DownloadResult::kFileFailed;
  return DownloadedBytes < DownloadTotal ? DownloadResult::kTruncated : DownloadResult::kComplete;
}

CString DownloadFailureText(DownloadResult result) {
  switch (result) {
    case DownloadResult::kFileFailed: return u"the image file cannot be written";
    case DownloadResult::kOffline: return u"no connection to the server";
    case DownloadResult::kBadAnswer: return u"the server refused the image";
    case DownloadResult::kNoLength: return u"the server did not say the image's length";
    case DownloadResult::kRedirects: return u"sent on too many times";
    case DownloadResult::kRedirectUnreachable: return u"sent on to an unreachable server";
    case DownloadResult::kNoResume: return u"the server cannot continue the image";
    case DownloadResult::kTruncated: return u"the connection ended before the image's end";
    default: return CString();
  }
}

}  // namespace

void WritePauseRecord(const CString& folder, const CString& length, const CString& url) {
  WriteRegistryString(HKEY_LOCAL_MACHINE, kPauseKey, u"downloadpath", folder);
  WriteRegistryString(HKEY_LOCAL_MACHINE, kPauseKey, u"CurLen", length);
  WriteRegistryString(HKEY_LOCAL_MACHINE, kPauseKey, u"CurUrl", url);
}

DownloadResult DownloadKitImage(JobReport* report, bool fresh) {
  KitDownloadUrl = CString(kKitHost) + (UiLanguage == u"English" ? kEnglishPath : kJapanesePath);
  PauseUrlCopy = KitDownloadUrl;
  DownloadFilePath = DownloadFolder + u"\\" + UrlLastPart(KitDownloadUrl);
  KitExtractFolder = DownloadFolder + u"\\Fennick";
  if (report) report->BeginStage(u"download");
  const DownloadResult result = Download(report, fresh);
  if (report) {
    // A pause is no failure: the stage ends done, its detail says so.
    const bool ended_well = result == DownloadResult::kComplete || result == DownloadResult::kPaused;
    if (result != DownloadResult::kComplete)
      report->SetStageDetail(result == DownloadResult::kPaused ? CString(u"paused") : DownloadFailureText(result));
    report->EndStage(ended_well);
  }
  return result;
}

bool ExtractKitImage(JobReport* report) {
  if (report) report->BeginStage(u"extraction");
  ShowStatusLine(report, LookupText(u"IDS_EXTRACTISO"));
  auto fail = [report](const CString& text) {
    AskUser(report, JobQuestion{.text = text, .kind = JobAsk::Note, .owner = JobOwner::Page});
    if (report) {
      report->SetStageDetail(text);
      report->EndStage(false);
    }
    return false;
  };
  HANDLE image = CreateFileW(DownloadFilePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (image == INVALID_HANDLE_VALUE || !IsUdfImage(image)) {
    if (image != INVALID_HANDLE_VALUE) CloseHandle(image);
    return fail(LookupText(u"IDS_UDFNTFOUND"));
  }
  const UdfStatusTexts texts{LookupText(u"IDS_CREATEDIR"), LookupText(u"IDS_CREATEFILE")};
  const UdfExtraction extraction = TryExtractUdfImage(report, image, KitExtractFolder, texts);
  CloseHandle(image);
  // A damaged image is said to be one (download it again); other failures
  // keep the program's own words.
  if (extraction.result != UdfResult::kOk)
    return fail(IsDamagedImageResult(extraction.result) ? LookupText(u"IDS_UDFDAMAGED") : CString(u"extraction failed"));
  if (report) report->EndStage(true);
  return true;
}

#include "platform/net/wininet.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/core/error.h"
#include "platform/core/kobject.h"
#include "platform/core/text.h"
#include "platform/machine/machine.h"

namespace {

// A stalled server: a transfer that moves no byte for this long fails.
constexpr long kStallSeconds = 30;
constexpr long kConnectMilliseconds = 5000;
// The platform client's own bound on the redirects of one request.
constexpr int kMostRedirects = 5;
// How often a waiting transfer looks whether its handle was closed.
constexpr int kPollMilliseconds = 100;

struct InternetObject {
  virtual ~InternetObject() = default;
};

struct Session : InternetObject {
  std::string agent;
};

struct Connection : InternetObject {
  std::shared_ptr<Session> session;
  std::string host;  // as the program named it
  INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
  platform::machine::NetworkRoute route;
};

struct Request : InternetObject {
  ~Request() override { Stop(); }

  std::shared_ptr<Connection> connection;
  std::string verb = "GET";
  std::string object;
  bool http10 = false;
  // Where the request goes: the connection's host at first, then wherever
  // the server redirected it.
  std::string host;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTP_PORT;
  platform::machine::NetworkRoute route;
  // Set when the program closes the handle: a wait on the transfer ends.
  std::atomic<bool> closed{false};

  // The transfer in flight.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  bool headersDone = false;
  std::string location;  // the answer's Location header, as sent
  // The answer's Content-Range "bytes FIRST-LAST/TOTAL" (TOTAL -1 for "*");
  // rangeFirst -1 when the answer had none (or one that is no byte range).
  int64_t rangeFirst = -1;
  int64_t rangeTotal = -1;
  bool finished = false;
  CURLcode result = CURLE_OK;
  // Received bytes; those before pendingAt are handed out already. Reads
  // move pendingAt instead of erasing the front (which would move the rest
  // of the buffer on every read); the buffer is compacted as it grows.
  std::string pending;
  size_t pendingAt = 0;
  uint64_t skip = 0;          // body bytes to drop (a range the server ignored)
  uint64_t streamAt = 0;      // body position of the first byte not handed out

  size_t Available() const { return pending.size() - pendingAt; }
  void Append(const char* data, size_t n) {
    if (pendingAt > 0 && pendingAt >= pending.size() / 2) {
      pending.erase(0, pendingAt);
      pendingAt = 0;
    }
    pending.append(data, n);
  }
  void Consume(size_t n) {
    pendingAt += n;
    if (pendingAt == pending.size()) {
      pending.clear();
      pendingAt = 0;
    }
  }

  // The answer.
  bool sent = false;
  long status = 0;
  int64_t total = -1;         // the whole body's length, -1 unknown
  uint64_t wanted = 0;        // where the program's next read starts

  void Stop() {
    if (easy) {
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    if (multi) {
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
  }

  // Sends the request for the body from `from` on, following redirects.
  bool Start(uint64_t from);
  bool StartOnce(uint64_t from);
  // Points the request at the place the answer's Location names (relative
  // to where the request went); false (with the error set) when it is not
  // one the client follows.
  bool Retarget();
  // Runs the transfer until `done` holds, it ends, or the handle is closed.
  template <typename Done>
  void Pump(Done done) {
    while (!finished && !done()) {
      if (closed) {
        finished = true;
        result = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      if (finished || done()) break;
      curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
    }
  }
};

std::mutex table_lock;
std::set<InternetObject*> live;
std::set<std::shared_ptr<InternetObject>, std::owner_less<>> owned;

HINTERNET Register(std::shared_ptr<InternetObject> object) {
  std::lock_guard<std::mutex> hold(table_lock);
  live.insert(object.get());
  owned.insert(object);
  return object.get();
}

template <typename T>
std::shared_ptr<T> Find(HINTERNET handle) {
  std::lock_guard<std::mutex> hold(table_lock);
  if (!handle || !live.count(static_cast<InternetObject*>(handle))) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  for (const auto& o : owned) {
    if (o.get() == handle) {
      auto typed = std::dynamic_pointer_cast<T>(o);
      if (!typed) SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
      return typed;
    }
  }
  return nullptr;
}

std::string Narrow(LPCWSTR text) { return text ? platform::to_utf8(std::u16string_view(text)) : std::string(); }

void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "bytes FIRST-LAST/TOTAL" (TOTAL may be "*") into the request; anything
// else leaves it without a range.
void ParseContentRange(std::string_view value, Request* r) {
  size_t at = 0;
  auto blanks = [&] {
    while (at < value.size() && (value[at] == ' ' || value[at] == '\t')) ++at;
  };
  auto number = [&](int64_t* out) {
    int64_t v = 0;
    size_t start = at;
    for (; at < value.size() && value[at] >= '0' && value[at] <= '9'; ++at) {
      if (v > (INT64_MAX - 9) / 10) return false;
      v = v * 10 + (value[at] - '0');
    }
    *out = v;
    return at > start;
  };
  auto take = [&](char c) {
    if (at >= value.size() || value[at] != c) return false;
    ++at;
    return true;
  };
  blanks();
  if (value.size() < at + 5 || strncasecmp(value.data() + at, "bytes", 5) != 0) return;
  at += 5;
  blanks();
  int64_t first = 0, last = 0, total = -1;
  if (!number(&first) || !take('-') || !number(&last) || !take('/') || first > last) return;
  if (!take('*') && (!number(&total) || last >= total)) return;
  blanks();
  while (at < value.size() && (value[at] == '\r' || value[at] == '\n')) ++at;
  if (at != value.size()) return;
  r->rangeFirst = first;
  r->rangeTotal = total;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    r->headersDone = false;  // a new answer (after 100 Continue)
    r->location.clear();
    r->rangeFirst = r->rangeTotal = -1;
  } else if (line.size() > 14 && strncasecmp(line.data(), "content-range:", 14) == 0) {
    ParseContentRange(line.substr(14), r);
  } else if (line == "\r\n" || line == "\n") {
    r->headersDone = true;
  } else if (line.size() > 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    std::string_view value = line.substr(9);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    r->location = value;
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  size_t n = size * count;
  size_t drop = static_cast<size_t>(std::min<uint64_t>(r->skip, n));
  r->skip -= drop;
  r->Append(data + drop, n - drop);
  return n;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The code a transfer that got no answer fails with.
DWORD FailureCode(CURLcode result) {
  if (result == CURLE_ABORTED_BY_CALLBACK) return ERROR_INTERNET_OPERATION_CANCELLED;
  return result == CURLE_OPERATION_TIMEDOUT ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CANNOT_CONNECT;
}

bool Request::Start(uint64_t from) {
  for (int hop = 0;; ++hop) {
    if (!StartOnce(from)) return FALSE;
    // An answer (a redirect without a place to go is one too).
    if (!IsRedirect(status) || location.empty()) return TRUE;
    Stop();
    if (hop == kMostRedirects) {
      platform::machine::Log("http", "too many redirects, the last to " + location);
      return platform::fail(ERROR_HTTP_REDIRECT_FAILED);
    }
    if (!Retarget()) return FALSE;
  }
}

bool Request::Retarget() {
  CURLU* url = curl_url();
  if (!url) return platform::fail(ERROR_INTERNET_INTERNAL_ERROR);
  struct Release {
    CURLU* u;
    ~Release() { curl_url_cleanup(u); }
  } release{url};
  auto part = [url](CURLUPart which, unsigned flags = 0) {
    char* text = nullptr;
    std::string value;
    if (curl_url_get(url, which, &text, flags) == CURLUE_OK && text) value = text;
    curl_free(text);
    return value;
  };
  // The place the request went, then the Location relative to it.
  const std::string base = "http://" + host + ":" + std::to_string(port) + "/" + object;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) != CURLUE_OK || part(CURLUPART_SCHEME) != "http") {
    platform::machine::Log("http", "redirect not followed: " + location);
    return platform::fail(ERROR_HTTP_REDIRECT_FAILED);
  }
  const std::string to_host = part(CURLUPART_HOST);
  const std::string to_port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  std::string path = part(CURLUPART_PATH);
  const std::string query = part(CURLUPART_QUERY);
  if (!query.empty()) path += "?" + query;
  auto machine = platform::machine::Current();
  platform::machine::MachineConfig config;
  const platform::machine::NetworkRoute* to_route = nullptr;
  if (machine) {
    config = machine->config();
    to_route = config.find_route(to_host);
  }
  if (!to_route || to_host.empty()) {
    platform::machine::Log("http", "redirect to " + location + ": no route to " + to_host);
    return platform::fail(ERROR_INTERNET_NAME_NOT_RESOLVED);
  }
  for (char ch : path) {
    if (static_cast<unsigned char>(ch) < 0x21) return platform::fail(ERROR_HTTP_REDIRECT_FAILED);
  }
  platform::machine::Log("http", "redirected to " + part(CURLUPART_URL));
  host = to_host;
  port = static_cast<INTERNET_PORT>(std::strtoul(to_port.c_str(), nullptr, 10));
  if (!port) port = INTERNET_DEFAULT_HTTP_PORT;
  route = *to_route;
  object = path;
  while (!object.empty() && object.front() == '/') object.erase(0, 1);
  return true;
}

bool Request::StartOnce(uint64_t from) {
  Stop();
  InitCurl();
  multi = curl_multi_init();
  easy = curl_easy_init();
  if (!multi || !easy) return platform::fail(ERROR_INTERNET_INTERNAL_ERROR);
  headersDone = finished = false;
  location.clear();
  rangeFirst = rangeTotal = -1;
  result = CURLE_OK;
  pending.clear();
  pendingAt = 0;
  skip = 0;
  streamAt = from;

  const Connection& c = *connection;
  std::string url = "http://" + host + ":" + std::to_string(port) + "/" + object;
  // The name keeps its place in the URL and the Host header; the socket goes
  // to the loopback address that machine.ini gives for it.
  std::string target = route.address.find(':') != std::string::npos ? "[" + route.address + "]" : route.address;
  std::string connectTo = host + ":" + std::to_string(port) + ":" + target + ":" + std::to_string(route.port);
  curl_slist* connectList = curl_slist_append(nullptr, connectTo.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectList);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, c.session->agent.c_str());
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, verb.c_str());
  if (verb == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectMilliseconds);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  std::string range = std::to_string(from) + "-";
  if (from) curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
  curl_multi_add_handle(multi, easy);

  Pump([this] { return headersDone; });
  curl_slist_free_all(connectList);  // used while connecting only
  platform::machine::Log("http", verb + " " + host + "/" + object + (from ? " from " + std::to_string(from) : "") +
                                     " via " + target + ":" + std::to_string(route.port));
  if (!headersDone) {
    DWORD code = FailureCode(result);
    Stop();
    return platform::fail(code);
  }
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  curl_off_t length = -1;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  status = code;
  if (from && code == 206) {
    // The part the server sent is the one its Content-Range names, which
    // need not be the one asked for: bytes before `from` are dropped as for
    // a server that ignores the range; a part that starts after `from`, a
    // part without a range, or one of a body of another length cannot
    // continue the body read so far.
    const int64_t before = total;
    std::string why;
    if (rangeFirst < 0) {
      why = "a partial answer without a byte range";
    } else if (static_cast<uint64_t>(rangeFirst) > from) {
      why = "the part from " + std::to_string(rangeFirst);
    } else if (before >= 0 && rangeTotal >= 0 && rangeTotal != before) {
      why = "a part of a body of " + std::to_string(rangeTotal) + " bytes instead of " + std::to_string(before);
    }
    if (!why.empty()) {
      platform::machine::Log("http", "asked from " + std::to_string(from) + ", the server sent " + why);
      Stop();
      return platform::fail(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    }
    if (rangeTotal >= 0)
      total = rangeTotal;
    else
      total = length >= 0 ? rangeFirst + length : -1;
    const uint64_t lead = from - static_cast<uint64_t>(rangeFirst);
    if (lead) platform::machine::Log("http", "the server's part starts at " + std::to_string(rangeFirst) + ", " +
                                                 std::to_string(lead) + " bytes dropped");
    const uint64_t drop = std::min<uint64_t>(lead, Available());
    Consume(static_cast<size_t>(drop));
    skip = lead - drop;
  } else {
    // A whole answer: the server ignored the range (or none was asked).
    if (length >= 0) total = length;
    // Bytes already in pending belong to the start of the body too.
    uint64_t drop = std::min<uint64_t>(from, Available());
    Consume(static_cast<size_t>(drop));
    skip = from - drop;
  }
  return TRUE;
}

}  // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD, LPCWSTR, LPCWSTR, DWORD) {
  auto session = std::make_shared<Session>();
  session->agent = Narrow(agent);
  return Register(session);
}

HINTERNET InternetConnectW(HINTERNET internet, LPCWSTR server, INTERNET_PORT port, LPCWSTR, LPCWSTR, DWORD service,
                           DWORD, DWORD_PTR) {
  auto session = Find<Session>(internet);
  if (!session) return nullptr;
  if (service != INTERNET_SERVICE_HTTP || !server || !*server) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connection = std::make_shared<Connection>();
  connection->session = session;
  connection->host = Narrow(server);
  connection->port = port ? port : INTERNET_DEFAULT_HTTP_PORT;
  auto machine = platform::machine::Current();
  const platform::machine::NetworkRoute* route = nullptr;
  platform::machine::MachineConfig config;
  if (machine) {
    config = machine->config();
    route = config.find_route(connection->host);
  }
  if (!route) {
    platform::machine::Log("http", "no route to " + connection->host);
    SetLastError(ERROR_INTERNET_NAME_NOT_RESOLVED);
    return nullptr;
  }
  connection->route = *route;
  return Register(connection);
}

HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR, LPCWSTR*,
                           DWORD, DWORD_PTR) {
  auto connection = Find<Connection>(connect);
  if (!connection) return nullptr;
  auto request = std::make_shared<Request>();
  request->connection = connection;
  if (verb && *verb) request->verb = Narrow(verb);
  request->object = Narrow(object);
  while (!request->object.empty() && request->object.front() == '/') request->object.erase(0, 1);
  // Control characters would split the request line.
  for (char ch : request->object + request->verb) {
    if (static_cast<unsigned char>(ch) < 0x21 && ch != ' ') {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  request->http10 = Narrow(version) == "HTTP/1.0";
  request->host = connection->host;
  request->port = connection->port;
  request->route = connection->route;
  return Register(request);
}

BOOL HttpSendRequestW(HINTERNET handle, LPCWSTR, DWORD, LPVOID, DWORD) {
  auto request = Find<Request>(handle);
  if (!request) return FALSE;
  request->sent = false;
  request->total = -1;
  request->wanted = 0;
  if (!request->Start(0)) return FALSE;
  request->sent = true;
  return TRUE;
}

BOOL HttpQueryInfoW(HINTERNET handle, DWORD info_level, LPVOID buffer, LPDWORD length, LPDWORD) {
  auto request = Find<Request>(handle);
  if (!request) return FALSE;
  if (!request->sent || !length) return platform::fail(ERROR_INTERNET_INVALID_OPERATION);
  DWORD what = info_level & 0xFFFF;
  uint64_t value = 0;
  if (what == HTTP_QUERY_STATUS_CODE) {
    value = static_cast<uint64_t>(request->status);
  } else if (what == HTTP_QUERY_CONTENT_LENGTH) {
    if (request->total < 0) return platform::fail(ERROR_HTTP_HEADER_NOT_FOUND);
    value = static_cast<uint64_t>(request->total);
  } else {
    return platform::fail(ERROR_HTTP_HEADER_NOT_FOUND);
  }
  if (info_level & HTTP_QUERY_FLAG_NUMBER) {
    if (*length < sizeof(DWORD) || !buffer) {
      *length = sizeof(DWORD);
      return platform::fail(ERROR_INSUFFICIENT_BUFFER);
    }
    *static_cast<DWORD*>(buffer) = static_cast<DWORD>(value);
    *length = sizeof(DWORD);
    return TRUE;
  }
  std::u16string text = platform::to_utf16(std::to_string(value));
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(char16_t));
  if (*length < bytes + sizeof(char16_t) || !buffer) {
    *length = bytes + sizeof(char16_t);
    return platform::fail(ERROR_INSUFFICIENT_BUFFER);
  }
  memcpy(buffer, text.c_str(), bytes + sizeof(char16_t));
  *length = bytes;
  return TRUE;
}

DWORD InternetSetFilePointer(HINTERNET handle, LONG distance, PLONG distance_high, DWORD method, DWORD_PTR) {
  auto request = Find<Request>(handle);
  if (!request) return INVALID_SET_FILE_POINTER;
  if (!request->sent) {
    SetLastError(ERROR_INTERNET_INVALID_OPERATION);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t move = distance_high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distance_high)) << 32) |
                                                      static_cast<uint32_t>(distance))
                               : (method == FILE_BEGIN ? static_cast<int64_t>(static_cast<uint32_t>(distance))
                                                       : static_cast<int64_t>(distance));
  int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = static_cast<int64_t>(request->wanted);
  } else if (method == FILE_END) {
    if (request->total < 0) {
      SetLastError(ERROR_INTERNET_INVALID_OPERATION);
      return INVALID_SET_FILE_POINTER;
    }
    base = request->total;
  } else if (method != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t to = base + move;
  if (to < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  request->wanted = static_cast<uint64_t>(to);
  if (distance_high) *distance_high = static_cast<LONG>(static_cast<uint64_t>(to) >> 32);
  return static_cast<DWORD>(to);
}

BOOL InternetReadFile(HINTERNET handle, LPVOID buffer, DWORD to_read, LPDWORD read) {
  if (!read) return platform::fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  auto request = Find<Request>(handle);
  if (!request) return FALSE;
  Request& r = *request;
  if (!r.sent) return platform::fail(ERROR_INTERNET_INVALID_OPERATION);
  if (to_read == 0) return TRUE;
  if (r.total >= 0 && r.wanted >= static_cast<uint64_t>(r.total)) return TRUE;  // at the end
  if (r.wanted != r.streamAt || (!r.easy && r.Available() == 0)) {
    if (!r.Start(r.wanted)) return FALSE;
  }
  r.Pump([&r] { return r.Available() > 0; });
  size_t n = std::min<size_t>(to_read, r.Available());
  if (n == 0) {
    if (r.result == CURLE_OK) return TRUE;
    if (r.result == CURLE_ABORTED_BY_CALLBACK) return platform::fail(ERROR_INTERNET_OPERATION_CANCELLED);
    platform::machine::Log("http", std::string("transfer broke off: ") + curl_easy_strerror(r.result));
    return platform::fail(r.result == CURLE_OPERATION_TIMEDOUT ? ERROR_INTERNET_TIMEOUT
                                                               : ERROR_INTERNET_CONNECTION_RESET);
  }
  memcpy(buffer, r.pending.data() + r.pendingAt, n);
  r.Consume(n);
  r.streamAt += n;
  r.wanted = r.streamAt;
  *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  std::shared_ptr<InternetObject> object;
  {
    std::lock_guard<std::mutex> hold(table_lock);
    if (!handle || !live.erase(static_cast<InternetObject*>(handle))) return platform::fail(ERROR_INVALID_HANDLE);
    for (auto it = owned.begin(); it != owned.end(); ++it) {
      if (it->get() == handle) {
        object = *it;
        owned.erase(it);
        break;
      }
    }
  }
  // A thread waiting on the transfer lets go of it at its next look.
  if (auto* request = dynamic_cast<Request*>(object.get())) request->closed = true;
  return TRUE;  // the object (and its transfer) goes when the last user lets go
}

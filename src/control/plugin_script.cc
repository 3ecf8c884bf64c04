/*
 * Keeps plugin files in the plugin directory matching their expected MD5. checkScript reads the
 * file and compares its MD5. When the file is missing or differs, it calls downloadScript, which
 * fetches the body over HTTP, checks its MD5 and only then hands it to PutInPlace. PutInPlace
 * writes a temporary file and renames it over the target. ReadScript reports the open's errno
 * separately, so checkScript can tell a missing file from other errors.
 */
#include "control/plugin_script.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/file.h"
#include "core/log.h"

namespace control {
namespace {

// Serves both as the timeout of each connection stage and as the total time allowed for receiving
// the body.
constexpr auto kDownloadLimit = std::chrono::seconds(5);

// Reads the whole file at `path`; `*err` is the open's errno on failure.
absl::StatusOr<std::string> ReadScript(const std::string& path, int* err) {
  *err = 0;
  // O_CLOEXEC keeps the descriptor out of plugin processes that other threads start while it is
  // open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    return core::ErrnoError("open", path, *err);
  }
  std::string data;
  char buf[65536];
  while (true) {
    // EINTR retries the read. Any other error closes the descriptor and returns with *err still 0,
    // so checkScript does not take it for a missing file.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int e = errno;
      ::close(fd);
      return core::ErrnoError("read", path, e);
    }
  }
  ::close(fd);
  return data;
}

// Writes `body` to a fresh temporary file beside `path` and renames it over `path`.
// On failure the temporary file is removed and `path` is untouched.
absl::Status PutInPlace(const std::string& path, const std::string& filename,
                        const std::string& body) {
  // mkstemp replaces the six X with a unique suffix and creates the file, so two downloads of the
  // same script never share a temporary file.
  std::string temp = path + ".download-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    absl::Status st = core::ErrnoError("open", path, errno);
    WARNF("[plugins][downloadScript] create script %s failed:%s", filename, st);
    return st;
  }
  absl::Status st;
  size_t done = 0;
  while (done < body.size() && st.ok()) {
    // Loops because write may take fewer bytes than asked; EINTR and a zero return simply try
    // again.
    ssize_t n = ::write(fd, body.data() + done, body.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      st = core::ErrnoError("write", path, errno);
    }
  }
  // mkstemp creates the file with mode 0600. A plugin is executed directly, so 0755 is set before
  // the rename makes the file visible.
  if (st.ok() && ::fchmod(fd, 0755) != 0) st = core::ErrnoError("chmod", path, errno);
  // The descriptor is closed on every path; a close error counts only when nothing failed before
  // it.
  if (::close(fd) != 0 && st.ok()) st = core::ErrnoError("close", path, errno);
  // The temporary file lies in the same directory, so the rename swaps the target in one step and
  // a concurrent reader sees either the old file or the new one.
  if (st.ok() && ::rename(temp.c_str(), path.c_str()) != 0) {
    st = core::ErrnoError("rename", path, errno);
  }
  if (!st.ok()) {
    ::unlink(temp.c_str());
    WARNF("[plugins][downloadScript] write script %s failed:%s", filename, st);
  }
  return st;
}

// A URL split into the client's origin ("scheme://host[:port]") and the request
// target ("/path?query", "/" when there is none).
struct UrlParts {
  std::string origin;
  std::string target;
};

UrlParts SplitUrl(const std::string& url) {
  const size_t scheme_end = url.find("://");
  // Searching from after "://" keeps the scheme's slashes from being taken as the start of the
  // path.
  const size_t host_from = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const size_t path_from = url.find('/', host_from);
  if (path_from == std::string::npos) return {url, std::string(1, '/')};
  return {url.substr(0, path_from), url.substr(path_from)};
}

}  // namespace

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // EVP_MAX_MD_SIZE bounds any digest; for MD5, len comes back as 16, which gives 32 hex digits.
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high nibble comes first, then the low one, so the byte 0xa7 becomes "a7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

bool SafeScriptName(std::string_view name) {
  // Any "/" refuses names such as "../x" or "sub/a.sh"; a NUL byte would cut the path short at the
  // C calls.
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

absl::Status downloadScript(const std::string& url, const std::string& dir,
                            const std::string& filename, const std::string& checksum) {
  INFOF("[plugins][downloadScript] download script %s from %s", filename, url);
  // The file name is appended to url with no separator, so url must carry its own trailing "/".
  const std::string full = url + filename;
  const UrlParts parts = SplitUrl(full);

  const auto started = std::chrono::steady_clock::now();
  std::string body;
  bool too_slow = false;
  // The request runs in a lambda invoked at once, so that a throwing client constructor turns into
  // an ordinary error Result.
  httplib::Result res = [&] {
    // The client throws only for an origin it cannot parse; that is a failed request.
    try {
      httplib::Client client(parts.origin);
      client.set_connection_timeout(kDownloadLimit);
      client.set_read_timeout(kDownloadLimit);
      client.set_write_timeout(kDownloadLimit);
      return client.Get(
          parts.target, httplib::Headers{},
          [&](const httplib::Response&) { return true; },
          [&](const char* data, size_t n) {
            // The total elapsed time is checked on each chunk. Returning false cancels the
            // transfer, which then ends with an error Result; too_slow takes precedence over that
            // error in the message below.
            if (std::chrono::steady_clock::now() - started > kDownloadLimit) {
              too_slow = true;
              return false;
            }
            body.append(data, n);
            return true;
          });
    } catch (const std::exception&) {
      return httplib::Result(nullptr, httplib::Error::Unknown);
    }
  }();
  if (!res || too_slow) {
    absl::Status st = too_slow ? absl::DeadlineExceededError("download took more than 5s")
                               : absl::UnavailableError(httplib::to_string(res.error()));
    WARNF("[plugins][downloadScript] http server:%s ,error:%s ", full, st);
    return st;
  }
  // Any status other than 200 fails, even one that carries a body.
  if (res->status != 200) {
    WARNF("[plugins][downloadScript] download script %s from %s failed", filename, full);
    return absl::UnavailableError(
        core::Sprintf("download script failed, StatusCode:%v", res->status));
  }
  const std::string got = Md5Hex(body);
  // The MD5 is checked on the body in memory, before anything is written, so a wrong body never
  // reaches the directory.
  if (got != checksum) {
    WARNF("[plugins][downloadScript] download script %s from %s md5sum %s is not %s", filename,
          full, got, checksum);
    return absl::DataLossError(
        core::Sprintf("downloaded script %s md5sum %s is not %s", filename, got, checksum));
  }
  return PutInPlace(dir + filename, filename, body);
}

absl::Status checkScript(const std::string& url, const std::string& dir,
                         const std::string& filename, const std::string& checksum) {
  const std::string path = dir + filename;
  int open_errno = 0;
  absl::StatusOr<std::string> data = ReadScript(path, &open_errno);
  // Only a missing file (ENOENT) leads to a download; other open or read errors are returned as
  // they are.
  if (!data.ok() && open_errno == ENOENT) {
    INFOF("[plugins][checkScript] script %s not exists,download it, downloadDomainName: %s", path,
          url);
    absl::Status st = downloadScript(url, dir, filename, checksum);
    if (!st.ok()) {
      WARNF("[plugins][checkScript] script %s not exists,download it failed:%s", path, st);
      return st;
    }
    INFOF("[plugins][checkScript] script %s not exists,download it success, "
          "downloadDomainName: %s",
          path, url);
    ::chmod(path.c_str(), 0755);
    return absl::OkStatus();
  }
  if (!data.ok()) {
    WARN("[plugins][checkScript] open script", filename, "failed:", data.status());
    return data.status();
  }
  const std::string sum = Md5Hex(*data);
  INFOF("[plugins][checkScript] script %s md5sum: %s, checksum: %s\n", filename, sum, checksum);
  if (sum == checksum) {
    ::chmod(path.c_str(), 0755);
    return absl::OkStatus();
  }
  INFOF("[plugins][checkScript] script %s md5sum is not %s,download it, downloadDomainName: %s",
        path, checksum, url);
  // A file with different content is replaced by a fresh download; if the download fails, the old
  // file stays as it was.
  absl::Status st = downloadScript(url, dir, filename, checksum);
  if (!st.ok()) {
    WARN("[plugins][checkScript] download script", filename, "failed:", st);
    return st;
  }
  INFOF("[plugins][checkScript] script %s md5sum error,download it success, "
        "downloadDomainName: %s",
        path, url);
  ::chmod(path.c_str(), 0755);
  return absl::OkStatus();
}

}  // namespace control

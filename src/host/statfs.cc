#include "host/statfs.h"

#include <sys/statfs.h>

#include <cerrno>
#include <cstring>

namespace host {

absl::StatusOr<FsStats> StatFs(const std::string& path) {
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) {
    return absl::InternalError("statfs " + path + ": " + std::strerror(errno));
  }
  FsStats fs;
  fs.Blocks = st.f_blocks;
  fs.Bfree = st.f_bfree;
  fs.Bavail = st.f_bavail;
  // Older kernels leave f_frsize 0; the block size is the fragment size there.
  fs.Frsize = st.f_frsize ? st.f_frsize : st.f_bsize;
  fs.Files = st.f_files;
  fs.Ffree = st.f_ffree;
  return fs;
}

}  // namespace host

/*
 * Joins a root and an absolute path after dropping the root's trailing slashes, so root "/" gives
 * the path itself.
 */
#include "host/root.h"

namespace host {

std::string HostPath(std::string_view root, std::string_view path) {
  while (!root.empty() && root.back() == '/') root.remove_suffix(1);
  std::string out(root);
  out += path;
  return out;
}

}  // namespace host

// The record convention shared by the JSON binder (json_decode.h) and encoder
// (json_encode.h). A record lists its members once, in declaration order:
//   template <class S, class V> static void Visit(S& self, V&& v) {
//     v("addr", self.addr); v("ns", self.ns);
//   }
// This header is light on purpose: code that only declares or encodes records
// does not pull in the JSON parser.
#pragma once

#include <string_view>

namespace core::json {

struct NoopVisitor {
  template <typename M>
  void operator()(std::string_view, M&) const {}
};
// The record concept: has a static Visit(self, visitor).
template <typename T>
concept Record = requires(T& t) {
  T::Visit(t, NoopVisitor{});
};

}  // namespace core::json

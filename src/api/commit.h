// The source revision the agent was built from, fixed when the build was
// configured. Safe for concurrent use.
#pragma once

#include <string_view>

namespace api {

// 40 lowercase hexadecimal characters: the checkout's commit, or 40 zeros when the
// build was not made from a git checkout.
std::string_view CommitNo();

}  // namespace api

#pragma once
// One call of a control's member by name, with wire values, through IDispatch::Invoke: the
// member looked up in the type information, its parameters counted and converted, its
// out-value taken back, and a call that could not be made explained in words.

#include <cstdint>
#include <string>
#include <vector>

#include "hosting/type_members.h"
#include "hosting/wire.h"

namespace tgm::hosting {

struct CallResult {
    bool made = false;  // false: the call could not be made; error says why
    std::string error;
    std::int32_t hr = 0;  // the member's own result
    wire::Value out;      // its out-value (or the property's value), null when none
};

// Calls member (case-insensitive) on dispatch; members is its type information. A property is
// read with no params and assigned with one. Never throws.
CallResult CallMember(IDispatch* dispatch, const std::vector<Member>& members,
                      const std::string& member, const std::vector<wire::Value>& params);

}  // namespace tgm::hosting

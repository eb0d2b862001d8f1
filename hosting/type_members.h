#pragma once
// The members of a control as its type information describes them: names, kinds, parameters
// and help texts, and the names of the events of its default source interface. A host needs no
// list of members of its own.

#include <map>
#include <string>
#include <vector>

#include "platform/com/interfaces.h"

namespace tgm::hosting {

struct Param {
    std::string name;
    VARTYPE vt = VT_VARIANT;
    bool out = false;
};

// One way of calling a member: as a method, or reading or assigning it as a property.
struct Shape {
    bool present = false;
    std::vector<Param> params;

    std::size_t InCount() const;
    // "gameID, bAsync": the in-parameters' names.
    std::string InNames() const;
};

struct Member {
    DISPID id = 0;
    std::string name;
    std::string help;
    Shape method, get, put;
};

// The members of a dispatch type; empty when it cannot be read.
std::vector<Member> MembersOf(ITypeInfo* info);

// The names of the events of the object's default source interface, by DISPID.
std::map<DISPID, std::string> EventNamesOf(IUnknown* object);

}  // namespace tgm::hosting

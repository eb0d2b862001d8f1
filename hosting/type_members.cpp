/*
 * Reads a dispatch type's function descriptions into Member records, merging the get, put and
 * method entries that share a DISPID into one Member. Event names come from finding the class's
 * default source interface and reading its members the same way. Each FUNCDESC, name array and
 * TYPEATTR taken in MembersOf is released before it returns. Shape's helpers skip out-parameters,
 * so they describe only what a caller passes in.
 */
#include "hosting/type_members.h"

namespace tgm::hosting {
namespace {

using com::ComPtr;

// A null BSTR becomes empty text without reaching the conversion.
std::string Narrow(BSTR s) { return s ? com::Utf8OfBstr(s) : std::string(); }

}  // namespace

std::size_t Shape::InCount() const {
    std::size_t n = 0;
    for (const auto& p : params) n += p.out ? 0 : 1;
    return n;
}

std::string Shape::InNames() const {
    std::string s;
    for (const auto& p : params) {
        if (p.out) continue;
        if (!s.empty()) s += ", ";
        s += p.name;
    }
    return s;
}

std::vector<Member> MembersOf(ITypeInfo* info) {
    std::vector<Member> members;
    TYPEATTR* attr = nullptr;
    if (!info || FAILED(info->GetTypeAttr(&attr)) || !attr) return members;
    // A description that cannot be read is skipped; the loop goes on to the next index rather than
    // stopping.
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* desc = nullptr;
        if (FAILED(info->GetFuncDesc(i, &desc)) || !desc) continue;
        // GetNames gives the member's name first and then one name per parameter, hence cParams +
        // 1 slots. Its result is not checked: on failure count stays 0, the member's name is empty
        // and its parameters get the generated names. Unfilled slots stay null and are still freed
        // below.
        std::vector<BSTR> names(static_cast<std::size_t>(desc->cParams) + 1, nullptr);
        UINT count = 0;
        info->GetNames(desc->memid, names.data(), static_cast<UINT>(names.size()), &count);
        Member* m = nullptr;
        // Property get and put share one DISPID, so a description with a known id adds its shape
        // to the existing Member. Name and help come from the first description seen.
        for (auto& existing : members)
            if (existing.id == desc->memid) m = &existing;
        if (!m) {
            members.emplace_back();
            m = &members.back();
            m->id = desc->memid;
            m->name = count > 0 ? Narrow(names[0]) : std::string();
            BSTR doc = nullptr;
            if (SUCCEEDED(info->GetDocumentation(desc->memid, nullptr, &doc, nullptr, nullptr)))
                m->help = Narrow(doc);
            SysFreeString(doc);
        }
        // Any invkind other than a property get or put, INVOKE_PROPERTYPUTREF included, is filed
        // as a method.
        Shape& shape = desc->invkind == INVOKE_PROPERTYGET   ? m->get
                       : desc->invkind == INVOKE_PROPERTYPUT ? m->put
                                                             : m->method;
        shape.present = true;
        // A second description of the same kind replaces the earlier parameter list instead of
        // appending to it.
        shape.params.clear();
        for (SHORT p = 0; p < desc->cParams; ++p) {
            const ELEMDESC& e = desc->lprgelemdescParam[p];
            Param param;
            param.vt = e.vt;
            param.out = (e.wParamFlags & PARAMFLAG_FOUT) != 0;
            // When GetNames returned fewer names than needed, generated ones fill the rest. With
            // count 2 and three parameters, the first keeps its real name and the others become
            // "param2" and "param3".
            param.name = static_cast<UINT>(p) + 1 < count ? Narrow(names[p + 1])
                                                          : "param" + std::to_string(p + 1);
            shape.params.push_back(std::move(param));
        }
        for (BSTR b : names) SysFreeString(b);
        info->ReleaseFuncDesc(desc);
    }
    info->ReleaseTypeAttr(attr);
    return members;
}

std::map<DISPID, std::string> EventNamesOf(IUnknown* object) {
    std::map<DISPID, std::string> names;
    ComPtr<IProvideClassInfo> provider;
    // An object without class information yields an empty map, as do the failures below.
    if (FAILED(object->QueryInterface(IID_IProvideClassInfo, provider.OutVoid()))) return names;
    ComPtr<ITypeInfo> classInfo;
    if (FAILED(provider->GetClassInfo(classInfo.Out())) || !classInfo) return names;
    TYPEATTR* attr = nullptr;
    if (FAILED(classInfo->GetTypeAttr(&attr)) || !attr) return names;
    // Only the count is kept, so the attributes can be released at once.
    const WORD implCount = attr->cImplTypes;
    classInfo->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < implCount; ++i) {
        INT flags = 0;
        if (FAILED(classInfo->GetImplTypeFlags(i, &flags))) continue;
        // Only the interface flagged both source and default supplies names.
        if ((flags & IMPLTYPEFLAG_FSOURCE) == 0 || (flags & IMPLTYPEFLAG_FDEFAULT) == 0) continue;
        HREFTYPE ref = 0;
        ComPtr<ITypeInfo> events;
        if (FAILED(classInfo->GetRefTypeOfImplType(i, &ref)) ||
            FAILED(classInfo->GetRefTypeInfo(ref, events.Out())) || !events)
            continue;
        // Members of any kind give their names, keyed by DISPID. The break stops the loop after
        // the first interface read, so one interface at most supplies names.
        for (const Member& m : MembersOf(events.get())) names[m.id] = m.name;
        break;
    }
    return names;
}

}  // namespace tgm::hosting

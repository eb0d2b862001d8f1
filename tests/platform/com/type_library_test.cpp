// The control's type library as a host sees it: members, DISPIDs, parameter names, help texts.

#include <gtest/gtest.h>

#include <map>

#include "resources/type_library.h"

namespace tgm {
namespace {

using com::ComPtr;

ComPtr<ITypeInfo> InfoOf(REFGUID guid) {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(com::TypeLibFromInfo(resources::GameManagerTypeLibrary(), lib.Out()), S_OK);
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(guid, info.Out()), S_OK);
    return info;
}

// "name(param,param)" per DISPID and kind, read through ITypeInfo alone.
std::map<std::pair<DISPID, int>, std::string> Members(ITypeInfo* info) {
    std::map<std::pair<DISPID, int>, std::string> members;
    TYPEATTR* attr = nullptr;
    EXPECT_EQ(info->GetTypeAttr(&attr), S_OK);
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        EXPECT_EQ(info->GetFuncDesc(i, &f), S_OK);
        BSTR names[8] = {};
        UINT n = 0;
        info->GetNames(f->memid, names, 8, &n);
        if (f->invkind == INVOKE_PROPERTYPUT) {
            // The names of a property are its get's; a put shows the type it takes.
            members[{f->memid, f->invkind}] =
                com::Utf8OfBstr(names[0]) + "=" + std::to_string(f->lprgelemdescParam[0].vt);
            for (BSTR b : names) SysFreeString(b);
            info->ReleaseFuncDesc(f);
            continue;
        }
        std::string text = com::Utf8OfBstr(names[0]) + "(";
        for (UINT k = 1; k < n; ++k) {
            text += (k > 1 ? "," : "") + com::Utf8OfBstr(names[k]);
            if (f->lprgelemdescParam[k - 1].wParamFlags & PARAMFLAG_FRETVAL) text += "*";
        }
        text += ")";
        for (BSTR b : names) SysFreeString(b);
        members[{f->memid, f->invkind}] = text;
        info->ReleaseFuncDesc(f);
    }
    info->ReleaseTypeAttr(attr);
    return members;
}

TEST(ControlTypeLibrary, InterfaceListsEveryEntryWithItsDispid) {
    ComPtr<ITypeInfo> info = InfoOf(IID_IGameManagerCtrl);
    auto members = Members(info.get());
    EXPECT_EQ(members.size(), 33u);  // 32 DISPIDs, productid with a get and a put
    EXPECT_EQ((members[{1, INVOKE_FUNC}]), "InstallGame(gameID,bAsync,bSuccess*)");
    EXPECT_EQ((members[{9, INVOKE_PROPERTYGET}]), "productid(pVal*)");
    EXPECT_EQ((members[{9, INVOKE_PROPERTYPUT}]), "productid=8");  // VT_BSTR
    EXPECT_EQ((members[{12, INVOKE_FUNC}]), "GetErrorMessage(errorCode,errorMessage*)");
    EXPECT_EQ((members[{24, INVOKE_FUNC}]), "LaunchGameParams(gameID,params,bAsync,bSuccess*)");
    EXPECT_EQ((members[{29, INVOKE_FUNC}]), "GetUserData(strKey,pVal*)");
    EXPECT_EQ((members[{30, INVOKE_FUNC}]), "CancelOperation(bSuccess*)");
    EXPECT_EQ((members[{31, INVOKE_FUNC}]), "IsGameRunning(gameID,bVal*)");
    EXPECT_EQ((members[{32, INVOKE_FUNC}]), "StopGame(gameID,bSuccess*)");
    EXPECT_EQ((members[{33, INVOKE_FUNC}]), "GetPlayTime(gameID,pVal*)");
    EXPECT_EQ((members[{34, INVOKE_FUNC}]), "GetLastPlayed(gameID,pVal*)");
    EXPECT_EQ(members.count({23, INVOKE_FUNC}) + members.count({25, INVOKE_FUNC}), 0u);

    com::Bstr name, doc;
    ASSERT_EQ(info->GetDocumentation(DISPID_InstallGame, name.Out(), doc.Out(), nullptr, nullptr),
              S_OK);
    EXPECT_EQ(doc.Utf8(), "method InstallGame");
    ASSERT_EQ(info->GetDocumentation(DISPID_productid, nullptr, doc.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc.Utf8(), "property productid");
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Out(), doc.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.Utf8(), "IGameManagerCtrl");
    EXPECT_EQ(doc.Utf8(), "IGameManagerCtrl Interface");
    EXPECT_EQ(info->GetDocumentation(23, name.Out(), nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);
}

TEST(ControlTypeLibrary, EventInterfaceAndClass) {
    ComPtr<ITypeInfo> events = InfoOf(DIID__IGameManagerCtrlEvents);
    auto members = Members(events.get());
    EXPECT_EQ(members.size(), 9u);
    EXPECT_EQ((members[{2, INVOKE_FUNC}]), "OnDownloadUpdate(gameID,bytesDownloaded,bytesTotal)");
    EXPECT_EQ((members[{5, INVOKE_FUNC}]), "OnDownloadComplete(gameID)");
    com::Bstr doc;
    events->GetDocumentation(DISPID_OnDownloadUpdate, nullptr, doc.Out(), nullptr, nullptr);
    EXPECT_EQ(doc.Utf8(), "method OnDowloadUpdate");

    // The class: default interface, and the events as its default source.
    ComPtr<ITypeInfo> coclass = InfoOf(CLSID_GameManagerCtrl);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    ASSERT_EQ(attr->cImplTypes, 2);
    coclass->ReleaseTypeAttr(attr);
    INT flags = 0;
    HREFTYPE ref = 0;
    ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &ref), S_OK);
    ComPtr<ITypeInfo> source;
    ASSERT_EQ(coclass->GetRefTypeInfo(ref, source.Out()), S_OK);
    ASSERT_EQ(source->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, DIID__IGameManagerCtrlEvents);
    source->ReleaseTypeAttr(attr);

    ComPtr<ITypeLib> lib;
    UINT index = 99;
    ASSERT_EQ(coclass->GetContainingTypeLib(lib.Out(), &index), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->guid, LIBID_TambleGameManagerLib);
    EXPECT_EQ(libAttr->wMajorVerNum, 1);
    EXPECT_EQ(libAttr->wMinorVerNum, 0);
    EXPECT_EQ(libAttr->lcid, 1033u);
    lib->ReleaseTLibAttr(libAttr);
    com::Bstr libDoc;
    lib->GetDocumentation(-1, nullptr, libDoc.Out(), nullptr, nullptr);
    EXPECT_EQ(libDoc.Utf8(), "TambleGameManager 1.0 Type Library");
}

}  // namespace
}  // namespace tgm

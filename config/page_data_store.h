#pragma once
// CRegistry: a small registry accessor rooted at one key path. The control keeps one on its own
// key for the page's data store ("Config" values under the machine and the user hive).
//
// Every operation opens its key and closes it before returning. Names may be null (the key's
// default value). Texts have no length limit of their own and never go through a stack buffer.

#include <string>

#include "platform/base/win_types.h"
#include "platform/registry/registry.h"

namespace tgm {

class CRegistry {
  public:
    explicit CRegistry(std::string basePath);
    virtual ~CRegistry();

    // Each "sub" form works in basePath\sub, the others in basePath. ok is 1 when the write
    // succeeded, else 0. A missing or mistyped value reads as empty text or 0xFFFFFFFF.
    virtual std::string GetUserString(const char* name);
    virtual std::string GetUserString(const char* sub, const char* name);
    virtual void SetUserString(const char* name, const char* text, int& ok);
    virtual void SetUserString(const char* name, const char* text);
    virtual void SetUserString(const char* sub, const char* name, const char* text, int& ok);
    virtual void SetUserString(const char* sub, const char* name, const char* text);
    virtual std::string GetMachineString(const char* name);
    virtual std::string GetMachineString(const char* sub, const char* name);
    virtual void SetMachineString(const char* name, const char* text, int& ok);
    virtual void SetMachineString(const char* name, const char* text);
    virtual void SetMachineString(const char* sub, const char* name, const char* text, int& ok);
    virtual void SetMachineString(const char* sub, const char* name, const char* text);
    virtual DWORD GetUserDword(const char* name);
    virtual DWORD GetUserDword(const char* sub, const char* name);
    virtual void SetUserDword(const char* name, DWORD value, int& ok);
    virtual void SetUserDword(const char* name, DWORD value);
    virtual void SetUserDword(const char* sub, const char* name, DWORD value, int& ok);
    virtual void SetUserDword(const char* sub, const char* name, DWORD value);
    virtual DWORD GetMachineDword(const char* name);
    virtual DWORD GetMachineDword(const char* sub, const char* name);
    virtual void SetMachineDword(const char* name, DWORD value, int& ok);
    virtual void SetMachineDword(const char* name, DWORD value);
    virtual void SetMachineDword(const char* sub, const char* name, DWORD value, int& ok);
    virtual void SetMachineDword(const char* sub, const char* name, DWORD value);

    const std::string& GetBasePath() const { return basePath; }

    // What every accessor reduces to. Set* return the first failing call's error code, or 0.
    static LONG SetString(HKEY hive, const std::string& keyPath, const char* name,
                          const char* text);
    static LONG SetDword(HKEY hive, const std::string& keyPath, const char* name, DWORD value);
    static std::string GetString(HKEY hive, const std::string& keyPath, const char* name);
    static DWORD GetDword(HKEY hive, const std::string& keyPath, const char* name);

  private:
    std::string SubPath(const char* sub) const;

    std::string basePath;
};

}  // namespace tgm

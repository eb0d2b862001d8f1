#pragma once
// A real user account of the machine for the length of a test, made with useradd and removed
// with userdel: for what must hold between two users (who may reach whose bridge, who may read
// whose files). Only root can make one; Create says why not otherwise.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace tgm::test {

class LocalUser {
  public:
    // A fresh user without a home folder or login shell; null with *skip saying why not.
    static std::unique_ptr<LocalUser> Create(std::string* skip);
    ~LocalUser();  // removes the account
    LocalUser(const LocalUser&) = delete;
    LocalUser& operator=(const LocalUser&) = delete;

    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }
    // argv run as this user with no supplementary group (through setpriv).
    std::vector<std::string> As(const std::vector<std::string>& argv) const;

  private:
    LocalUser(std::string name, uid_t uid, gid_t gid)
        : name_(std::move(name)), uid_(uid), gid_(gid) {}
    std::string name_;
    uid_t uid_;
    gid_t gid_;
};

}  // namespace tgm::test

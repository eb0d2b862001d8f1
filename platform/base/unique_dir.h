#pragma once
// UniqueDir: sole owner of an open folder listing (opendir, fdopendir), closed when the owner
// goes.
//
//   UniqueDir dir(opendir(path));
//   if (!dir) return Fail();
//   while (dirent* e = readdir(dir.get())) ...

#include <dirent.h>

#include <memory>

namespace tgm {

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace tgm

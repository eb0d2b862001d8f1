#pragma once
// Where this build put the programs and modules that the tests and benchmarks start, and the
// demo world's script. They come from a source the build generates, not from the compile lines
// of the tests themselves, so that a test compiles the same in every checkout and the compiler
// cache serves it across clones. An empty text: the build has no such program.

namespace tgm::test::built {

extern const char* const kTgm;
extern const char* const kDemoSite;
extern const char* const kMakeWorld;
extern const char* const kControlModule;
extern const char* const kStreamModule;
extern const char* const kRegistryWriter;
extern const char* const kTestComServer;
extern const char* const kNoExportModule;
extern const char* const kWsProbe;
extern const char* const kDispatcher;

}  // namespace tgm::test::built

// Child processes: each case says what the system's own process creation does.

#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/last_error.h"
#include "testing/temp_dir.h"
#include "tests/platform/process/child_exit.h"
#include "tests/support/fake_env.h"
#include "tests/support/script_file.h"

extern char** environ;

namespace tgm {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Runs a child to its end; returns its exit code.
DWORD RunChild(const fs::path& app, const std::string& commandLine, const std::string& dir) {
    PROCESS_INFORMATION pi;
    EXPECT_TRUE(CreateProcessA(app.c_str(), commandLine.c_str(), dir.c_str(), &pi))
        << "error " << GetLastError();
    if (!pi.hProcess) return 0xDEAD;
    return test::WaitForExitCode(pi.hProcess);
}

// Arguments split as the platform's programs split their command line.
TEST(ProcessCommandLine, SplitsByQuotingRules) {
    struct Case {
        const char* line;
        std::vector<std::string> args;
    } cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {" -x  value ", {"-x", "value"}},
        {R"("with space" next)", {"with space", "next"}},
        {R"(ab"c d"e)", {"abc de"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"(C:\dir\file)", {R"(C:\dir\file)"}},
        {R"(a\\b)", {R"(a\\b)"}},
        {R"(\"x)", {R"("x)"}},
        {R"(\\"x y")", {R"(\x y)"}},
        {R"(\\\"x)", {R"(\"x)"}},
        {R"("end\\")", {R"(end\)"}},
        {R"("a""b" c)", {R"(a"b)", "c"}},
        {R"("unclosed arg)", {"unclosed arg"}},
        {"caf\xc3\xa9 x", {"caf\xc3\xa9", "x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.args, process::SplitCommandLine(c.line)) << c.line;
}

// The child gets the application path as its own name, the split arguments, the working
// directory asked for, the caller's environment; its exit status comes back.
TEST(ProcessCreate, ArgumentsDirectoryEnvironmentAndExitCode) {
    TempDir bin, work;
    const fs::path app =
        test::WriteScript(bin / "game.exe",
                          "{ pwd; echo \"$0\"; echo \"$TGM_PROCESS_TEST\";"
                          " for a in \"$@\"; do echo \"[$a]\"; done; } > out.txt\nexit 7\n");
    setenv("TGM_PROCESS_TEST", "from parent", 1);
    EXPECT_EQ(7u, RunChild(app, R"( -level 3 "C:\Program Files\x" a\"b)", work.str()));
    unsetenv("TGM_PROCESS_TEST");
    const std::vector<std::string> expected = {
        fs::canonical(work.path()).string(), app.string(), "from parent", "[-level]", "[3]",
        R"([C:\Program Files\x])",           R"([a"b])"};
    EXPECT_EQ(expected, Lines(ReadFile(work / "out.txt")));
}

// A relative application name is found from the caller's folder, not the child's.
TEST(ProcessCreate, RelativeNameIsTheCallersNotTheChilds) {
    TempDir dir, work;
    test::WriteScript(dir / "rel.exe", "pwd > out.txt\n");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const DWORD code = RunChild("rel.exe", "", work.str());
    fs::current_path(previous);
    EXPECT_EQ(0u, code);
    EXPECT_EQ(fs::canonical(work.path()).string() + "\n", ReadFile(work / "out.txt"));
}

// A child ended by a signal reports 128 plus the signal's number.
TEST(ProcessCreate, SignalEndsWithShellStyleCode) {
    TempDir dir;
    EXPECT_EQ(128u + 9u,
              RunChild(test::WriteScript(dir / "killed.exe", "kill -KILL $$\n"), "", dir.str()));
}

// No descriptor of ours reaches the child but 0, 1 and 2, even one a library left inheritable.
// Control: the same child spawned without our setup does see it.
TEST(ProcessCreate, ChildInheritsOnlyStandardDescriptors) {
    TempDir dir;
    const fs::path app = test::WriteScript(dir / "fds.exe", "exec ls /proc/self/fd > \"$1\"\n");
    const int raw = open("/dev/null", O_RDONLY);  // deliberately inheritable
    ASSERT_GE(raw, 0);
    const int leaked = fcntl(raw, F_DUPFD, 100);
    close(raw);
    ASSERT_GE(leaked, 100);
    const std::string number = std::to_string(leaked);

    const fs::path ours = dir / "ours.txt";
    EXPECT_EQ(0u, RunChild(app, "\"" + ours.string() + "\"", dir.str()));
    const std::vector<std::string> seen = Lines(ReadFile(ours));
    for (const char* standard : {"0", "1", "2"})
        EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), standard)) << standard;
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), number));

    const std::string control = (dir / "control.txt").string();
    char* argv[] = {const_cast<char*>(app.c_str()), const_cast<char*>(control.c_str()), nullptr};
    pid_t pid;
    ASSERT_EQ(0, posix_spawn(&pid, app.c_str(), nullptr, nullptr, argv, environ));
    int status;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    const std::vector<std::string> controlSeen = Lines(ReadFile(control));
    EXPECT_NE(controlSeen.end(), std::find(controlSeen.begin(), controlSeen.end(), number));
    close(leaked);
}

// A child reads nothing of the caller's standard input (for a command-line host, its protocol
// pipe), but writes to the caller's standard output as before.
TEST(ProcessCreate, ChildReadsNothingOfTheCallersInput) {
    TempDir dir;
    const fs::path app = test::WriteScript(dir / "reader.exe",
                                           "if read line; then echo \"got [$line]\" > \"$1\"; "
                                           "else echo nothing > \"$1\"; fi\necho out\n");
    int input[2], output[2];
    ASSERT_EQ(0, pipe(input));
    ASSERT_EQ(0, pipe(output));
    ASSERT_EQ(8, write(input[1], "request\n", 8));
    close(input[1]);
    const int savedIn = dup(0), savedOut = dup(1);
    dup2(input[0], 0);
    dup2(output[1], 1);
    const fs::path report = dir / "report.txt";
    const DWORD code = RunChild(app, "\"" + report.string() + "\"", dir.str());
    dup2(savedIn, 0);
    dup2(savedOut, 1);
    close(savedIn);
    close(savedOut);
    close(output[1]);
    EXPECT_EQ(0u, code);
    EXPECT_EQ("nothing\n", ReadFile(report));
    char left[16] = {};
    EXPECT_EQ(8, read(input[0], left, sizeof left));  // the request is still there for us
    EXPECT_EQ(std::string("request\n"), std::string(left, 8));
    char out[16] = {};
    EXPECT_EQ(4, read(output[0], out, sizeof out));
    EXPECT_EQ(std::string("out\n"), std::string(out, 4));
    close(input[0]);
    close(output[0]);
}

// Whatever keeps the child from starting is a creation failure with its reason, never a child
// that exits on its own with an error.
TEST(ProcessCreate, StartFailuresAreReportedByCreate) {
    TempDir dir;
    test::WriteScript(dir / "noexec.exe", "exit 0\n", 0644);
    test::WriteFile(dir / "plain.exe", "just some bytes, not a program\n");
    chmod((dir / "plain.exe").c_str(), 0755);
    test::WriteScript(dir / "badinterp.exe", "", 0755);
    test::WriteFile(dir / "badinterp.exe", "#!/no/such/interpreter\n");
    test::WriteScript(dir / "ok.exe", "exit 0\n");
    fs::create_directory(dir / "folder.exe");
    struct Case {
        std::string app;
        std::string workDir;
        DWORD error;
    } cases[] = {
        {(dir / "missing.exe").string(), "", ERROR_FILE_NOT_FOUND},
        {(dir / "noexec.exe").string(), "", ERROR_ACCESS_DENIED},
        {(dir / "plain.exe").string(), "", ERROR_BAD_EXE_FORMAT},
        {(dir / "badinterp.exe").string(), "", ERROR_FILE_NOT_FOUND},
        {(dir / "folder.exe").string(), "", ERROR_ACCESS_DENIED},
        {(dir / "ok.exe").string(), (dir / "no-such-folder").string(), ERROR_FILE_NOT_FOUND},
        {"", "", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        PROCESS_INFORMATION pi;
        SetLastError(0);
        EXPECT_FALSE(CreateProcessA(c.app.c_str(), "", c.workDir.c_str(), &pi)) << c.app;
        EXPECT_EQ(c.error, GetLastError()) << c.app;
        EXPECT_EQ(nullptr, pi.hProcess);
    }
}

// A program whose write descriptor another process still holds for a moment (as a child that
// another thread is starting holds a copy until its exec) runs once that descriptor goes; one
// held for good is still refused as busy, after pauses of about a second in all.
TEST(ProcessCreate, AProgramBusyForAMomentStillStarts) {
    TempDir dir;
    const fs::path app = test::WriteScript(dir / "fresh.exe", "exit 7\n");
    struct Case {
        const char* holdSeconds;
        bool starts;
    } cases[] = {{"0.2", true}, {"3", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holdSeconds);
        pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const int fd = open(app.c_str(), O_WRONLY | O_APPEND);
            execl("/bin/sleep", "sleep", c.holdSeconds, static_cast<char*>(nullptr));
            _exit(fd < 0 ? 2 : 3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the holder has it open
        if (c.starts) {
            EXPECT_EQ(RunChild(app, "", ""), 7u);
        } else {
            test::ScopedFakeEnv env;
            PROCESS_INFORMATION pi;
            EXPECT_FALSE(CreateProcessA(app.c_str(), "", "", &pi));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ETXTBSY));  // "Text file busy"
            std::vector<Env::Clock::duration> pauses;
            for (int ms = 1; ms <= 512; ms *= 2) pauses.push_back(std::chrono::milliseconds(ms));
            EXPECT_EQ(env->Sleeps(), pauses);
        }
        kill(holder, SIGTERM);
        waitpid(holder, nullptr, 0);
    }
}

// A wait with a limit times out on a running child while another thread waits without one; a
// handle closed while the child runs still has the child reaped when it ends (no zombie).
TEST(ProcessWait, TimedWaitsAndClosingARunningChild) {
    TempDir dir;
    const fs::path app =
        test::WriteScript(dir / "waits.exe", "while [ ! -e go ]; do sleep 0.01; done\nexit 3\n");
    PROCESS_INFORMATION first, second;
    ASSERT_TRUE(CreateProcessA(app.c_str(), "", dir.str().c_str(), &first));
    ASSERT_TRUE(CreateProcessA(app.c_str(), "", dir.str().c_str(), &second));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first.hProcess, 0));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(first.hProcess, &code));
    EXPECT_EQ(STILL_ACTIVE, code);

    DWORD waited = WAIT_FAILED;
    std::thread waiter([&] { waited = WaitForSingleObject(first.hProcess, INFINITE); });
    ASSERT_TRUE(CloseHandle(second.hProcess));
    test::WriteFile(dir / "go", "");
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0, waited);
    ASSERT_TRUE(GetExitCodeProcess(first.hProcess, &code));
    EXPECT_EQ(3u, code);
    EXPECT_TRUE(CloseHandle(first.hProcess));

    // The closed child's status is collected in the background once it ends.
    const fs::path proc = "/proc/" + std::to_string(second.dwProcessId);
    for (int i = 0; i < 1000 && fs::exists(proc); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(proc)) << "child left as a zombie";
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, 0));
}

}  // namespace
}  // namespace tgm

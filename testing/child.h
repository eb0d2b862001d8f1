#pragma once
// Child processes for the end-to-end tests: run a program to its end and take its output, or
// keep one running and talk to it through pipes, line by line. Every wait is bounded so that a
// stuck child fails the test instead of hanging it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tgm::test {

struct RunResult {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the test's environment; standard input is empty.
RunResult Run(const std::vector<std::string>& argv,
              std::chrono::seconds limit = std::chrono::seconds(120));

class Child {
  public:
    // Starts argv with pipes on standard input and output; standard error goes to errFile, or
    // with an empty errFile into the output read line by line.
    Child(const std::vector<std::string>& argv, const std::string& errFile);
    ~Child();  // kills the child if it still runs
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool WriteLine(const std::string& line);
    void CloseInput();
    // The next line of output, or nullopt at end of output or when the limit passed.
    std::optional<std::string> ReadLine(std::chrono::seconds limit = std::chrono::seconds(60));
    // Waits for the child's end; its exit code, -1 when it did not exit normally or in time.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(60));
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool eof_ = false;
};

}  // namespace tgm::test

#pragma once
// A test program that runs one of its own tests again in a child process:
// the child is this executable with a test filter, and a variable of the
// test's choosing in its environment that tells it what to do.
#include <sys/types.h>

#include <string>

namespace wjkit {

// Starts this program for the test `name` (Suite.Test; a disabled test
// runs too) with variable=value added to the environment (replacing one of
// that name). The child's pid, or -1 with errno's text in *why.
pid_t SpawnTestChild(const std::string& name, const std::string& variable, const std::string& value,
                     std::string* why = nullptr);

// Waits for the child; its exit status, 128 + the signal that ended it, or
// -1 when it cannot be waited for.
int WaitTestChild(pid_t child);

}  // namespace wjkit

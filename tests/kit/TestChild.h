#pragma once
// A test program that runs one of its own tests again in a child process:
// the child is this executable with a test filter, and a variable of the
// test's choosing in its environment that tells it what to do.
#include <sys/types.h>

#include <functional>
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

// Runs the test `name` in a child and waits for it, as above, with
// variable=value(reason file): a new empty file in which the child may say
// why it could not do what it was asked (WriteChildReason). When the child
// exits with `declined`, what it wrote is put in *why. The child's exit
// status, or -1 with the reason in *why.
int RunTestChildWithReason(const std::string& name, const std::string& variable,
                           const std::function<std::string(const std::string& reason_file)>& value, int declined,
                           std::string* why);

// In the child: writes why into the reason file its parent gave.
void WriteChildReason(const std::string& reason_file, const std::string& why);

}  // namespace wjkit

/*
 * Starts this same executable again as a child that runs one chosen test with one environment
 * variable set, and collects how it ended. SpawnTestChild builds the child's environment and
 * arguments and spawns it. WaitTestChild turns the wait status into one number.
 * RunTestChildWithReason joins the two around a temporary file that the child fills through
 * WriteChildReason when it exits with the declined status.
 */
#include "TestChild.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace wjkit {

pid_t SpawnTestChild(const std::string& name, const std::string& variable, const std::string& value,
                     std::string* why)
{
    // The prefix includes "=", so for variable FOO an inherited FOO=... is dropped but FOOBAR=...
    // is kept, leaving exactly one FOO entry, the new one last.
    const std::string prefix = variable + "=";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0)
            env_text.emplace_back(*e);
    env_text.push_back(prefix + value);
    std::vector<char*> env;
    // env holds pointers into env_text's strings, which is not resized again, so they stay valid
    // through the spawn.
    for (std::string& e : env_text)
        env.push_back(&e[0]);
    env.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + name;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {&self[0], &filter[0], &disabled[0], nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, env.data());
    // posix_spawn returns its error number rather than setting errno, hence strerror(spawned).
    if (spawned != 0) {
        if (why)
            *why = std::string("spawn: ") + std::strerror(spawned);
        return -1;
    }
    return child;
}

int WaitTestChild(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child killed by signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunTestChildWithReason(const std::string& name, const std::string& variable,
                           const std::function<std::string(const std::string& reason_file)>& value, int declined,
                           std::string* why)
{
    char reason_file[] = "/tmp/wj_test_child_XXXXXX";
    // mkstemp rewrites the XXXXXX in reason_file, so the array then names the created file; it is
    // closed here because the child reopens it by name.
    const int fd = ::mkstemp(reason_file);
    if (fd < 0) {
        if (why)
            *why = std::string("reason file: ") + std::strerror(errno);
        return -1;
    }
    ::close(fd);
    const pid_t child = SpawnTestChild(name, variable, value(reason_file), why);
    const int status = child < 0 ? -1 : WaitTestChild(child);
    if (status == declined && why) {
        char text[512] = {0};
        const int r = ::open(reason_file, O_RDONLY | O_CLOEXEC);
        if (r >= 0) {
            (void)!::read(r, text, sizeof(text) - 1);
            ::close(r);
        }
        *why = text;
    }
    ::unlink(reason_file);
    return status;
}

void WriteChildReason(const std::string& reason_file, const std::string& why)
{
    // Without O_CREAT this writes only into a file that already exists.
    const int fd = ::open(reason_file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::write(fd, why.data(), why.size());
        ::close(fd);
    }
}

}  // namespace wjkit

// Idle priority for long background jobs: the scheduling class and nice level
// always, and the lowest weight for the job's own session when it has one,
// whether it made that session itself or was started by `setsid`.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/worker_processes.h"

namespace {

// The nice value of this process's autogroup, or -100 when the kernel has no
// autogroups.
int autogroupNice() {
    FILE* group = std::fopen("/proc/self/autogroup", "r");
    if (!group) return -100;
    char line[128] = {};
    bool read = std::fgets(line, sizeof line, group) != nullptr;
    std::fclose(group);
    const char* nice = read ? std::strstr(line, "nice ") : nullptr;
    return nice ? std::atoi(nice + 5) : -100;
}

struct IdleCase {
    const char* name;
    int setup;  // 0: a plain child, 1: it leads a session already, 2: it leads a process group
    bool leavesSession;
};

const IdleCase IdleCases[] = {
    {"PlainChildMakesASession", 0, true},
    {"SessionLeaderKeepsItsOwn", 1, true},
    {"GroupLeaderStaysInTheShellsSession", 2, false},
};

class IdlePriority : public ::testing::TestWithParam<IdleCase> {};

// Runs in a child, so that the test process keeps its priority and session.
// The child's exit code says what failed: 0 none, 1 the result, 2 the class,
// 3 the nice level, 4 the session's weight.
TEST_P(IdlePriority, YieldsToOtherSessions) {
    const IdleCase& c = GetParam();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (c.setup == 1) setsid();
        if (c.setup == 2) setpgid(0, 0);
        bool left = runAtIdlePriority();
        if (left != c.leavesSession) _exit(1);
        if (sched_getscheduler(0) != SCHED_IDLE) _exit(2);
        if (getpriority(PRIO_PROCESS, 0) != 19) _exit(3);
        int groupNice = autogroupNice();
        if (left && groupNice != -100 && groupNice != 19) _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Setups, IdlePriority, ::testing::ValuesIn(IdleCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#include "app/src/process.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "app/src/files.h"
#include "support/pid_namespace.h"

namespace drawlyne::process {
namespace {

using testing::enter_pid_namespace;
using testing::exit_code;

TEST(Process, ItsOwnProcIsReadAndAnotherNamespacesIsNot) {
  ASSERT_TRUE(proc_is_ours());
  EXPECT_FALSE(boot_id().empty());
  EXPECT_TRUE(pid_namespace().starts_with("pid:[")) << pid_namespace();
  const std::string mine = start_time(::getpid());
  EXPECT_FALSE(mine.empty());
  EXPECT_FALSE(start_time(::getppid()).empty());

  // A child in a new pid namespace still sees this namespace's /proc: the
  // ids it reads there are not its own, so it tells no start time at all,
  // not even for its own id, which here is the first process's.
  const pid_t outer = ::fork();
  if (outer == 0) {
    if (!enter_pid_namespace()) ::_exit(3);
    const std::string parent_ns = pid_namespace();
    const pid_t child = ::fork();
    if (child == 0) {
      const bool right = !proc_is_ours() && ::getpid() == 1 && pid_namespace() != parent_ns &&
                         start_time(::getpid()).empty();
      ::_exit(right ? 0 : 1);
    }
    ::_exit(exit_code(child));
  }
  const int code = exit_code(outer);
  if (code == 3) GTEST_SKIP() << "this machine refuses a new pid namespace";
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace drawlyne::process

#include "app/src/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/temp_dir.h"

namespace drawlyne {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::string own_line() { return std::to_string(::getpid()) + "\n" + instance::host_name() + "\n"; }

bool holds(const Result<instance::Taken>& taken) {
  return taken.ok() && std::holds_alternative<instance::Lock>(*taken);
}

/// Every entry below `dir`: its bytes (folders: "/"), its mode and its change
/// time, so a write, a truncation or a touch shows.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st{};
    ::lstat(e.path().c_str(), &st);
    out[e.path().string()] = (e.is_directory() ? std::string("/") : read_file(e.path())) + "|" +
                             std::to_string(st.st_mode) + "|" + std::to_string(st.st_ctim.tv_sec) + "." +
                             std::to_string(st.st_ctim.tv_nsec);
  }
  return out;
}

/// A copy in a process of its own that takes the folder and holds it until
/// released.
class OtherCopy {
 public:
  explicit OtherCopy(const fs::path& data_dir) {
    int ready[2], go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      auto taken = instance::take(data_dir);
      const char said = holds(taken) ? 'y' : 'n';
      (void)::write(ready[1], &said, 1);
      char c;
      (void)::read(go[0], &c, 1);  // until the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    release_ = go[1];
    char said = 0;
    taken_ = ::read(ready[0], &said, 1) == 1 && said == 'y';
    ::close(ready[0]);
  }
  ~OtherCopy() { release(); }

  pid_t pid() const { return pid_; }
  bool took_it() const { return taken_; }
  /// Ends the copy and collects it.
  void release() {
    if (release_ < 0) return;
    ::close(release_);
    release_ = -1;
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool taken_ = false;
};

TEST(Instance, TheFirstCopyTakesTheFolderAndNamesItself) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  };
  for (const Case& c : std::vector<Case>{
           {"no data folder yet (nor its parent)", [](const fs::path&) {}},
           {"a folder without a lock file", [](const fs::path& d) { fs::create_directories(d); }},
           {"a lock file left by an ended copy, longer than the new text",
            [](const fs::path& d) {
              write_file(d / instance::kLockFileName, "4000000\na-much-longer-host-name-than-ours.example\n");
            }},
           {"an empty lock file", [](const fs::path& d) { write_file(d / instance::kLockFileName, ""); }},
       }) {
    TempDir tmp;
    const fs::path data = tmp / "share" / "app.drawlyne.Drawlyne";
    c.prepare(data);
    auto taken = instance::take(data);
    ASSERT_TRUE(holds(taken)) << c.name << ": " << (taken.ok() ? "refused" : taken.error());
    EXPECT_EQ(read_file(data / instance::kLockFileName), own_line()) << c.name;
  }
}

TEST(Instance, ASecondCopyIsRefusedWithTheHoldersIdAndChangesNothing) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  write_file(data / "config.json", "{}");
  OtherCopy other(data);
  ASSERT_TRUE(other.took_it());
  EXPECT_EQ(read_file(data / instance::kLockFileName),
            std::to_string(other.pid()) + "\n" + instance::host_name() + "\n");

  const auto before = snapshot(tmp.path());
  // A second holder in this very process is refused too: the lock belongs to
  // the open file, not to the process.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto taken = instance::take(data);
    ASSERT_TRUE(taken.ok()) << taken.error();
    const auto* owner = std::get_if<instance::Owner>(&*taken);
    ASSERT_NE(owner, nullptr) << "taken although another copy holds it";
    EXPECT_EQ(*owner, (instance::Owner{other.pid(), instance::host_name()}));
  }
  EXPECT_EQ(snapshot(tmp.path()), before);

  // Once the holder has ended, the folder is free.
  other.release();
  auto taken = instance::take(data);
  ASSERT_TRUE(holds(taken)) << (taken.ok() ? "refused" : taken.error());
  EXPECT_EQ(read_file(data / instance::kLockFileName), own_line());
}

TEST(Instance, TheFolderIsFreeWhenTheValueEnds) {
  TempDir tmp;
  {
    auto first = instance::take(tmp.path());
    ASSERT_TRUE(holds(first));
    EXPECT_FALSE(holds(instance::take(tmp.path())));
  }
  EXPECT_TRUE(holds(instance::take(tmp.path())));
}

// A program started from the holder (a PDF helper, the web processes, the
// updater's new image) does not keep the folder once the holder lets go.
TEST(Instance, AProgramStartedFromTheHolderDoesNotKeepTheFolder) {
  TempDir tmp;
  int input[2], exec_done[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe2(exec_done, O_CLOEXEC), 0);
  pid_t helper = -1;
  {
    auto taken = instance::take(tmp.path());
    ASSERT_TRUE(holds(taken));
    helper = ::fork();
    if (helper == 0) {
      ::dup2(input[0], 0);
      ::close(input[1]);
      ::execl("/bin/cat", "cat", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(input[0]);
    ::close(exec_done[1]);
    char c;
    // The pipe's write end closes at the helper's exec: it runs its own image now.
    EXPECT_EQ(::read(exec_done[0], &c, 1), 0);
    ::close(exec_done[0]);
  }
  auto again = instance::take(tmp.path());
  EXPECT_TRUE(holds(again)) << (again.ok() ? "still held by the helper" : again.error());
  ::close(input[1]);  // cat ends at the end of its input
  int status = 0;
  ::waitpid(helper, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Instance, AFolderThatCannotBeMadeIsAnErrorInTheSystemsWords) {
  TempDir tmp;
  write_file(tmp / "file", "x");
  auto taken = instance::take(tmp / "file" / "data");
  ASSERT_FALSE(taken.ok());
  EXPECT_NE(taken.error().find((tmp / "file" / "data").string()), std::string::npos) << taken.error();
  EXPECT_NE(taken.error().find("Not a directory"), std::string::npos) << taken.error();
}

TEST(Instance, TheOwnerIsReadFromTheLockFilesText) {
  struct Case {
    std::string text;
    instance::Owner owner;
  };
  for (const Case& c : std::vector<Case>{
           {"1234\nbox\n", {1234, "box"}},
           {"1234\n", {1234, ""}},
           {"1234", {1234, ""}},
           {"1234\nbox", {1234, "box"}},
           {"", {std::nullopt, ""}},
           {"0\nbox\n", {std::nullopt, "box"}},
           {"-5\nbox\n", {std::nullopt, "box"}},
           {"12a\nbox\n", {std::nullopt, "box"}},
           {" 12\nbox\n", {std::nullopt, "box"}},
           {"99999999999999999999\n", {std::nullopt, ""}},
           {"4294967297\n", {std::nullopt, ""}},
       }) {
    EXPECT_EQ(instance::parse_owner(c.text), c.owner) << c.text;
  }
}

TEST(Instance, TheRefusalNamesTheFolderAndTheHolder) {
  const fs::path data = "/home/u/.local/share/app.drawlyne.Drawlyne";
  const std::string tail = " is already running on the data folder " + data.string() +
                           "; this copy leaves without touching it";
  struct Case {
    instance::Owner owner;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{
           {{1234, "here"}, "another copy (process 1234)" + tail},
           {{1234, ""}, "another copy (process 1234)" + tail},
           {{1234, "there"}, "another copy (process 1234 on the computer there)" + tail},
           {{std::nullopt, "there"}, "another copy (on the computer there)" + tail},
           {{std::nullopt, ""}, "another copy" + tail},
       }) {
    EXPECT_EQ(instance::refusal(data, c.owner, "here"), c.line);
  }
}

}  // namespace
}  // namespace drawlyne
